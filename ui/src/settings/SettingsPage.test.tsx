import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { setUpPageTests } from "../test/pageTest";
import { SettingsPage } from "./SettingsPage";

setUpPageTests();

const ctx = { accent: "violet", density: "compact", updateAccent: vi.fn(), updateDensity: vi.fn() };
vi.mock("../stores", () => ({ useStore: () => ctx }));

const pressed = () => screen.queryAllByRole("button", { pressed: true }).map((b) => b.textContent);

describe("SettingsPage", () => {
  it("shows only its own texts: the heading, its line, two section titles and their controls", () => {
    const { container } = render(<SettingsPage />);
    expect([...container.querySelectorAll("h1, h2, p")].map((e) => e.textContent)).toEqual([
      "Settings",
      "Configure user interface preferences and appearance.",
      "Theme Accent Color",
      "UI Layout Density",
    ]);
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Violet", "Emerald", "Blue", "Rose"]);
    expect(screen.getAllByRole("radio").map((b) => [b.textContent, b.getAttribute("aria-checked")])).toEqual([
      ["Compact", "true"],
      ["Comfortable", "false"],
    ]);
  });

  it.each([
    ["rose", ["Rose"]],
    ["teal", []],
  ])("with the accent %s the selected buttons are %j; a click stores the choice", (accent, selected) => {
    ctx.accent = accent;
    render(<SettingsPage />);
    expect(pressed()).toEqual(selected);
    fireEvent.click(screen.getByText("Emerald"));
    fireEvent.click(screen.getByText("Comfortable"));
    expect(ctx.updateAccent).toHaveBeenLastCalledWith("emerald");
    expect(ctx.updateDensity).toHaveBeenLastCalledWith("comfortable");
  });
});
