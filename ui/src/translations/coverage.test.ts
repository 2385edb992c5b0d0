import { describe, expect, it } from "vitest";
import { defaultFileName, matchCount, type TranslationDownloadSummary } from "./coverage";

// 2 fields × 3 statuses × 2 markets, not every combination present.
const summary: TranslationDownloadSummary = {
  fields: ["body_html", "title"],
  statuses: ["missing", "outdated", "up_to_date"],
  markets: ["(all markets)", "Europe"],
  rowCount: 21,
  combos: [
    { field: 0, status: 0, market: 0, n: 5 },
    { field: 0, status: 2, market: 0, n: 2 },
    { field: 1, status: 0, market: 0, n: 3 },
    { field: 1, status: 1, market: 1, n: 4 },
    { field: 1, status: 2, market: 0, n: 6 },
    { field: 1, status: 2, market: 1, n: 1 },
  ],
};
const f = (fields: string[] = [], statuses: string[] = [], markets: string[] = []) => ({ fields, statuses, markets });

describe("matchCount", () => {
  it.each([
    ["nothing chosen", f(), 21],
    ["one field", f(["title"]), 14],
    ["both fields: as none", f(["title", "body_html"]), 21],
    ["one status", f([], ["missing"]), 8],
    ["two statuses: OR inside a group", f([], ["missing", "outdated"]), 12],
    ["field AND status", f(["title"], ["missing"]), 3],
    ["field AND status AND market", f(["title"], ["up_to_date"], ["Europe"]), 1],
    ["no combo matches", f(["body_html"], ["outdated"]), 0],
    ["a value the summary lacks", f(["handle"]), 0],
  ])("%s", (_, filter, n) => expect(matchCount(summary, filter)).toBe(n));

  it("is 0 without a summary and for an empty export", () => {
    expect(matchCount(null, f())).toBe(0);
    expect(matchCount({ fields: [], statuses: [], markets: [], rowCount: 0, combos: [] }, f())).toBe(0);
  });
});

describe("defaultFileName", () => {
  it("joins resource type and locale, empty parts kept", () => {
    expect(defaultFileName("PRODUCT", "fr")).toBe("translations-PRODUCT-fr.csv");
    expect(defaultFileName("", "")).toBe("translations--.csv");
  });
});
