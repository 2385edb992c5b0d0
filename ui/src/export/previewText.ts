// How the preview table writes a row value; "—" stands for no value.
export const EMPTY = "—";

export type PreviewRow = Record<string, unknown>;

const missing = (v: unknown) => v === undefined || v === null;

export function plainText(v: unknown): string {
  return missing(v) ? EMPTY : String(v);
}

export function plainOrEmpty(v: unknown): string {
  return missing(v) || v === "" ? EMPTY : String(v);
}

export function formatPreviewMoney(value: unknown, currency?: unknown): string {
  if (missing(value) || value === "") return EMPTY;
  const n = Number.parseFloat(String(value));
  if (Number.isNaN(n)) return String(value);
  if (typeof currency !== "string" || currency === "") return n.toFixed(2);
  try {
    return new Intl.NumberFormat(undefined, { style: "currency", currency }).format(n);
  } catch {
    return n.toFixed(2) + " " + currency;
  }
}

export function formatPreviewDate(value: unknown): string {
  if (missing(value) || value === "") return EMPTY;
  try {
    return new Intl.DateTimeFormat(undefined, { year: "numeric", month: "short", day: "numeric" }).format(
      new Date(String(value)),
    );
  } catch {
    return String(value);
  }
}

export function cutText(value: unknown, max = 80): string {
  if (missing(value) || value === "") return EMPTY;
  const chars = Array.from(String(value));
  return chars.length > max ? chars.slice(0, max).join("") + "…" : chars.join("");
}

export function listText(value: unknown): string {
  if (missing(value)) return EMPTY;
  if (!Array.isArray(value)) return String(value);
  return value.length === 0 ? EMPTY : value.join(", ");
}

export const weightUnitAbbreviations: Record<string, string> = {
  kilograms: "kg",
  grams: "g",
  pounds: "lb",
  ounces: "oz",
};

export function weightText(weight: unknown, unit: unknown): string {
  if (missing(weight)) return EMPTY;
  if (missing(unit) || unit === "") return String(weight).trim();
  const u = String(unit);
  return (String(weight) + " " + (weightUnitAbbreviations[u.toLowerCase()] ?? u)).trim();
}

function compactJson(v: unknown): string {
  try {
    const text = JSON.stringify(v);
    return text === undefined ? EMPTY : text;
  } catch {
    return EMPTY;
  }
}

// A metafield value as its typed preview: lists by item, structures as JSON.
export function metafieldText(value: unknown): string {
  if (missing(value)) return EMPTY;
  if (Array.isArray(value))
    return value.map((item) => (item !== null && typeof item === "object" ? compactJson(item) : String(item))).join(", ");
  if (typeof value === "object") return compactJson(value);
  return String(value);
}
