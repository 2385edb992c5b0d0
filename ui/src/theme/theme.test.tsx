import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render } from "@testing-library/react";
import { beamColumns, beamHash, beamParams, beamStyle } from "./beams";
import { accentPalette, accentStyle, densityClass } from "./accents";
import { LoadingScreen } from "./LoadingScreen";
import { mergeClassNames } from "../lib/cn";

afterEach(cleanup);

describe("beams", () => {
  it("puts the same 22 beams in the same columns at every start", () => {
    const columns = beamColumns()
      .map((b, t) => (b ? t : -1))
      .filter((t) => t >= 0);
    expect(columns).toEqual([5, 7, 9, 10, 12, 14, 17, 21, 22, 23, 25, 28, 30, 33, 35, 41, 43, 45, 48, 49, 55, 61]);
    expect(beamHash(12.5)).toBe(beamHash(12.5));
  });

  it.each([
    [6, { fast: false, "--duration": "13.86s", "--delay": "1.79s", "--length": "26px", width: "7px", "--opacity": "0.73" }],
    [8, { fast: true, "--duration": "2.84s", "--delay": "0.96s", "--length": "27px", width: "6px", "--opacity": "0.97" }],
  ])("beam %i", (i, expected) => {
    const b = beamParams(i);
    expect({ fast: b.fast, ...beamStyle(b) }).toEqual(expected);
  });

  it("the loading screen carries the dark class and one ab-beam per beam", () => {
    const { container } = render(<LoadingScreen dark />);
    expect(container.querySelector("[data-testid=loading-screen]")?.classList.contains("dark")).toBe(true);
    expect(container.querySelectorAll(".ab-beam").length).toBe(22);
    expect(container.textContent).toBe("Loading…");
  });
});

describe("accents and densities", () => {
  it("sets the primary and ring colours for the mode; an unknown name is violet", () => {
    expect(accentStyle("rose", true)).toEqual({ "--primary": "oklch(0.70 0.18 15)", "--ring": "oklch(0.70 0.18 15)" });
    expect(accentStyle("emerald", false)).toEqual({ "--primary": "oklch(0.55 0.15 155)", "--ring": "oklch(0.55 0.15 155)" });
    expect(accentPalette("teal").id).toBe("violet");
    expect(densityClass("comfortable")).toBe("text-sm");
    expect(densityClass("compact")).toBe("");
  });
});

describe("mergeClassNames", () => {
  it.each([
    [["px-2 py-1", "px-4"], "py-1 px-4"],
    [["text-sm text-muted-foreground", "text-xs"], "text-muted-foreground text-xs"],
    [["text-sm text-muted-foreground", "text-destructive"], "text-sm text-destructive"],
    [["hover:bg-accent bg-primary", false, "bg-card", undefined], "hover:bg-accent bg-card"],
    [["border border-input", "border-dashed border-destructive"], "border border-dashed border-destructive"],
    [["flex h-8", "hidden"], "h-8 hidden"],
    [["rounded-md", "rounded-xl", ""], "rounded-xl"],
  ])("%j → %s", (parts, expected) => expect(mergeClassNames(...(parts as string[]))).toBe(expected));
});
