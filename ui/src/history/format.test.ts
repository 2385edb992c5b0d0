import { describe, expect, it } from "vitest";
import type { JobMeta } from "../generated/commands";
import { errorBadgeText, formatAbsoluteTime, formatDuration, formatJobLabel, formatRelativeTime, isProblem } from "./format";

const now = Date.UTC(2026, 5, 15, 12, 0, 0);
const ago = (ms: number) => now - ms;
const MIN = 60_000, HOUR = 60 * MIN, DAY = 24 * HOUR;

describe("formatRelativeTime", () => {
  it.each([
    [undefined, "Unknown"],
    [Number.NaN, "Unknown"],
    [ago(59_999), "Just now"],
    [now + 5 * MIN, "Just now"],
    [ago(MIN), "1 min ago"],
    [ago(2 * MIN + 59_000), "2 mins ago"],
    [ago(59 * MIN), "59 mins ago"],
    [ago(HOUR), "1 hour ago"],
    [ago(23 * HOUR + 59 * MIN), "23 hours ago"],
    [ago(DAY), "Yesterday"],
    [ago(2 * DAY - 1), "Yesterday"],
    [ago(6 * DAY), "6 days ago"],
  ])("%s gives %s", (start, text) => expect(formatRelativeTime(start as number, now)).toBe(text));

  it("gives the date alone from a week on", () =>
    expect(formatRelativeTime(ago(7 * DAY), now)).toBe(new Date(ago(7 * DAY)).toLocaleDateString()));
});

describe("formatAbsoluteTime", () => {
  it("writes year, short month, day and the time to the second", () => {
    const text = formatAbsoluteTime(Date.UTC(2026, 0, 2, 3, 4, 5));
    expect(text).toMatch(/2026/);
    expect(text).toMatch(/Jan/);
    expect(text).toMatch(/:04:05/);
    expect(formatAbsoluteTime(undefined)).toBe("Unknown");
  });
});

describe("formatDuration", () => {
  it.each([
    [-5000, "0s"],
    [0, "0s"],
    [7_999, "7s"],
    [59_000, "59s"],
    [60_000, "1m 00s"],
    [4 * MIN + 9_000, "4m 09s"],
    [HOUR + 2 * MIN + 5_000, "1h 02m 05s"],
    [26 * HOUR, "26h 00m 00s"],
  ])("%s ms gives %s", (ms, text) => expect(formatDuration(ms)).toBe(text));
});

describe("formatJobLabel", () => {
  const m = (meta: Partial<JobMeta>) => ({ kind: "", ...meta }) as JobMeta;
  it.each([
    [m({ kind: "products_export" }), "Products export"],
    [m({ kind: "products_import" }), "Products import"],
    [m({ kind: "collections_export" }), "Collections export"],
    [m({ kind: "collections_import" }), "Collections import"],
    [m({ kind: "products_import", label: "Products import · 2/3 · variants" }), "Products import · 2/3 · variants"],
    [m({ kind: "collections_export", label: "" }), "Collections export"],
    [m({ kind: "translations_export", resourceType: "PRODUCT", targetLocale: "fr", market: { id: "m", name: "Europe" } }),
      "Translations export · PRODUCT · fr · Europe"],
    [m({ kind: "translations_export", resourceType: "PRODUCT", targetLocale: "fr", market: null }),
      "Translations export · PRODUCT · fr"],
    [m({ kind: "translations_import", resourceType: "COLLECTION", targetLocale: "de" }), "Translations import · COLLECTION · de"],
    [m({ kind: "translations_import" }), "Translations import"],
    [
      m({ kind: "translations_import", resourceType: "PRODUCT", targetLocale: "de", market: { id: "gid://shopify/Market/2", name: "Europe" } }),
      "Translations import · PRODUCT · de · Europe",
    ],
    [m({ kind: "something_new" }), "something_new"],
  ])("%j", (meta, text) => expect(formatJobLabel(meta)).toBe(text));
});

describe("problem rows and the error badge", () => {
  it.each([
    ["Failed", 0, true],
    ["Cancelled", 0, true],
    ["Expired", 0, true],
    ["Completed", 0, false],
    ["Completed", 2, true],
    ["Running", 0, false],
    ["PAUSED", 0, false],
  ])("%s with %s errors: %s", (status, n, problem) => expect(isProblem(status, n)).toBe(problem));
  it("counts in the singular for one", () => {
    expect(errorBadgeText(1)).toBe("1 error");
    expect(errorBadgeText(2)).toBe("2 errors");
  });
});
