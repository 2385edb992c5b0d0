// The four accent palettes; the accent replaces the primary and ring colours
// inside the signed-in frame.
import type { CSSProperties } from "react";

export interface AccentPalette {
  id: "violet" | "emerald" | "blue" | "rose";
  label: string;
  light: string;
  dark: string;
  swatch: string;
}

export const accents: AccentPalette[] = [
  { id: "violet", label: "Violet", light: "oklch(0.55 0.22 295)", dark: "oklch(0.68 0.18 295)", swatch: "#7c3aed" },
  { id: "emerald", label: "Emerald", light: "oklch(0.55 0.15 155)", dark: "oklch(0.68 0.15 155)", swatch: "#16a34a" },
  { id: "blue", label: "Blue", light: "oklch(0.55 0.20 255)", dark: "oklch(0.68 0.18 255)", swatch: "#2563eb" },
  { id: "rose", label: "Rose", light: "oklch(0.58 0.22 15)", dark: "oklch(0.70 0.18 15)", swatch: "#e11d48" },
];

// Any other name draws the violet accent.
export function accentPalette(name: string): AccentPalette {
  return accents.find((a) => a.id === name) ?? accents[0];
}

// The style values the frame's outermost element carries.
export function accentStyle(name: string, dark: boolean): CSSProperties {
  const palette = accentPalette(name);
  const colour = dark ? palette.dark : palette.light;
  return { "--primary": colour, "--ring": colour } as CSSProperties;
}

// The class of the frame's outermost element for a density.
export const densityClass = (density: string) => (density === "comfortable" ? "text-sm" : "");
