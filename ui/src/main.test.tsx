import { afterEach, describe, expect, it, vi } from "vitest";
import { act, waitFor } from "@testing-library/react";
import { renderToString } from "react-dom/server";
import { LoadingScreen } from "./theme/LoadingScreen";
import { FakeShell } from "./test/fakeShell";
import pageHtml from "../index.html?raw";

const page = new DOMParser().parseFromString(pageHtml, "text/html");
const firstScript = page.head.querySelector("script:not([src])")!.textContent!;
const bodyScript = page.body.querySelector("script:not([src])")!.textContent!;

// The markup as the browser keeps it, so attribute quoting and entities compare equal.
const normalised = (html: string) => {
  const div = document.createElement("div");
  div.innerHTML = html;
  return div.innerHTML;
};

type Globals = { __QUILLNEST_THEME__?: unknown };

// Parses the page as the web view would: its first script, the markup, the
// script after the markup.
function firstFrame(saved: unknown, systemDark: boolean) {
  (window as Globals).__QUILLNEST_THEME__ = saved;
  window.matchMedia = ((query: string) => ({ matches: systemDark && query === "(prefers-color-scheme: dark)" })) as never;
  document.documentElement.className = "";
  new Function(firstScript)();
  document.body.innerHTML = page.body.innerHTML;
  new Function(bodyScript)();
}

const screens = () => [...document.querySelectorAll('[data-testid="loading-screen"]')];

afterEach(() => {
  delete (window as Globals).__QUILLNEST_THEME__;
  document.documentElement.className = "";
  document.body.innerHTML = "";
});

describe("the page's own loading screen", () => {
  it("is the interface's loading screen, beams included, markup for markup, under the title Quillnest", () => {
    const div = document.createElement("div");
    div.innerHTML = renderToString(<LoadingScreen dark={false} />);
    expect(div.querySelectorAll(".ab-beam").length).toBe(22);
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
  ])("picks the first frame's theme, on the document and on the screen's layer: %s", (_, saved, systemDark, dark) => {
    firstFrame(saved, systemDark);
    expect(document.documentElement.classList.contains("dark")).toBe(dark);
    expect(screens()[0].classList.contains("dark")).toBe(dark);
    // The layer's class then reads as the interface writes it.
    const drawn = document.createElement("div");
    drawn.innerHTML = renderToString(<LoadingScreen dark={dark} />);
    expect(screens()[0].className).toBe(drawn.firstElementChild!.className);
  });
});

describe("mounting", () => {
  it.each([
    ["saved dark, light system", "dark", false],
    ["saved light, dark system", "light", true],
  ])("takes the page's screen over element for element, in the theme the saved setting keeps: %s", async (_, saved, systemDark) => {
    vi.resetModules();
    const shell = new FakeShell().hold("plugin:store|load").install();
    shell.file.set("theme", saved);
    firstFrame(saved, systemDark);
    const dark = saved === "dark";
    const errors = vi.spyOn(console, "error");
    const before = [...document.querySelectorAll("#root *")];

    await act(async () => {
      await (await import("./main")).started;
    });
    // Hydrated, not replaced: the same elements, so the beams' animations and
    // the spinner's go on; nothing was out of step with the interface's own screen.
    const after = [...document.querySelectorAll("#root *")];
    expect(after.length).toBe(before.length);
    expect(after.every((e, i) => e === before[i])).toBe(true);
    expect(errors).not.toHaveBeenCalled();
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
    // The screen stays over the first screen for its first frames, then goes.
    await waitFor(() => expect(screens()).toHaveLength(0));
    expect(document.querySelector("h1")?.textContent).toBe("Connect your store");
    watch.disconnect();
    errors.mockRestore();
    expect(seen.every((d) => d === dark)).toBe(true);
    expect(document.documentElement.classList.contains("dark")).toBe(dark);
  });
});
