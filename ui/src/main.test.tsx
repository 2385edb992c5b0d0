import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import { LoadingScreen } from "./theme/LoadingScreen";
import { FakeShell } from "./test/fakeShell";
import pageHtml from "../index.html?raw";

const page = new DOMParser().parseFromString(pageHtml, "text/html");
const firstScript = page.head.querySelector("script:not([src])")!.textContent!;

// The markup as the browser keeps it, so attribute quoting and entities compare equal.
const normalised = (html: string) => {
  const div = document.createElement("div");
  div.innerHTML = html;
  return div.innerHTML;
};

type Globals = { __QUILLNEST_THEME__?: unknown };

// Runs the page's first script as the web view would, before any other script.
function firstFrame(saved: unknown, systemDark: boolean) {
  (window as Globals).__QUILLNEST_THEME__ = saved;
  window.matchMedia = ((query: string) => ({ matches: systemDark && query === "(prefers-color-scheme: dark)" })) as never;
  document.documentElement.className = "";
  new Function(firstScript)();
}

afterEach(() => {
  delete (window as Globals).__QUILLNEST_THEME__;
  document.documentElement.className = "";
  document.body.innerHTML = "";
});

describe("the page's own loading screen", () => {
  it("is the interface's loading screen before its beams show, markup for markup, under the title Quillnest", () => {
    const div = document.createElement("div");
    div.innerHTML = renderToStaticMarkup(<LoadingScreen dark={false} />);
    // Every beam waits out its delay hidden, so the screen looks the same without them.
    const beams = [...div.querySelectorAll(".ab-beam")];
    expect(beams.length).toBeGreaterThan(0);
    for (const b of beams) expect(parseFloat((b as HTMLElement).style.getPropertyValue("--delay"))).toBeGreaterThan(0.3);
    beams.forEach((b) => b.remove());
    expect(normalised(page.getElementById("root")!.innerHTML)).toBe(div.innerHTML);
    expect(page.title).toBe("Quillnest");
    expect(pageHtml).not.toMatch(/vite|react \+ ts/i);
  });

  it.each([
    ["a saved dark theme over a light system", "dark", false, true],
    ["a saved light theme over a dark system", "light", true, false],
    ["no saved theme, dark system", undefined, true, true],
    ["no saved theme, light system", undefined, false, false],
    ["a value the window never gives", "blue", true, true],
  ])("picks the first frame's theme: %s", (_, saved, systemDark, dark) => {
    firstFrame(saved, systemDark);
    expect(document.documentElement.classList.contains("dark")).toBe(dark);
  });
});

// The first import of the whole interface takes a while to transform.
describe("mounting", { timeout: 30_000 }, () => {
  it.each([
    ["saved dark, light system", "dark", false],
    ["saved light, dark system", "light", true],
  ])("replaces the page's screen with one in the same theme, which the saved setting keeps: %s", async (_, saved, systemDark) => {
    vi.resetModules();
    const shell = new FakeShell().hold("plugin:store|load").install();
    shell.file.set("theme", saved);
    firstFrame(saved, systemDark);
    document.body.innerHTML = page.body.innerHTML;
    const dark = saved === "dark";

    const screens = () => [...document.querySelectorAll('[data-testid="loading-screen"]')];
    await act(async () => {
      await (await import("./main")).started;
    });
    // Mounted: one screen, React's own (it carries the dark class itself), same theme as the first frame.
    expect(screens()).toHaveLength(1);
    expect(screens()[0].classList.contains("dark")).toBe(dark);
    expect(document.documentElement.classList.contains("dark")).toBe(dark);

    // The saved setting arrives: nothing changes colour on the way to the first page.
    let seen: boolean[] = [];
    const watch = new MutationObserver(() => {
      seen = [...seen, document.documentElement.classList.contains("dark"), ...screens().map((s) => s.classList.contains("dark"))];
    });
    watch.observe(document.documentElement, { attributes: true, subtree: true, childList: true });
    await act(async () => shell.release("plugin:store|load"));
    watch.disconnect();
    expect(seen.every((d) => d === dark)).toBe(true);
    expect(document.documentElement.classList.contains("dark")).toBe(dark);
  });
});
