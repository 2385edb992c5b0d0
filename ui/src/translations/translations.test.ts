import { describe, expect, it } from "vitest";
import type { ShopLocale, TranslationImportPlan } from "../generated/commands";
import {
  defaultTargetLocale,
  fileMarketName,
  comparisonLine,
  importDecision,
  importQueuedBody,
  planPart,
  sourceLocale,
  targetLocales,
  translationResourceTypes,
  wayOut,
} from "./translations";

const loc = (locale: string, primary = false, published = true): ShopLocale => ({ locale, name: locale.toUpperCase(), primary, published });

const plan = (extra: Partial<TranslationImportPlan> = {}): TranslationImportPlan => ({
  jsonl: '{"resourceId":"gid://shopify/Product/1","translations":[]}',
  mutation: "mutation BulkTranslationsRegister",
  lineCount: 1,
  resourceCount: 1,
  skippedEmpty: 0,
  skippedUnchanged: 0,
  skippedRows: 0,
  unmatchedResources: [],
  missingDigestKeys: [],
  guardWarnings: [],
  notices: [],
  keptRows: [],
  lineSources: [],
  basedLineCount: 1,
  unbasedRows: 0,
  comparedWith: [],
  storeOnlyRows: 0,
  ...extra,
});

describe("locales", () => {
  it.each([
    ["a primary and targets", [loc("fr"), loc("en", true), loc("de", false, false)], "en", ["fr", "de"], "fr"],
    ["only primary locales", [loc("de", true), loc("en", true)], "de", [], "de"],
    ["no locales at all", [], "en", [], null],
    ["targets but no primary", [loc("it"), loc("es")], "en", ["it", "es"], "it"],
  ])("%s", (_, locales, source, targets, first) => {
    expect(sourceLocale(locales)).toBe(source);
    expect(targetLocales(locales).map((l) => l.locale)).toEqual(targets);
    expect(defaultTargetLocale(locales)).toBe(first);
  });

  it("offers the 30 resource types in order, each value once", () => {
    expect(translationResourceTypes).toHaveLength(30);
    expect(new Set(translationResourceTypes.map((t) => t.value)).size).toBe(30);
    expect(translationResourceTypes[0]).toEqual({ value: "PRODUCT", label: "Products" });
    expect(translationResourceTypes[29]).toEqual({
      value: "ONLINE_STORE_THEME_SETTINGS_DATA_SECTIONS",
      label: "Theme — Settings Data Sections",
    });
  });
});

describe("import decision", () => {
  const ERROR_VALUE =
    "Translated content of 1 row is a spreadsheet error value like #NAME? (row 6) — enter the translation as plain text, not as a formula, and choose the file again; nothing imported";
  const STALE_SOURCE =
    "Default content of 2 rows differs from the store's source text (rows 5, 7) — export again to translate the current text; nothing imported";
  const KEPT =
    "Translated content of 2 rows differs from the store's translation only as a spreadsheet rewrites numbers (row 2) and computes formulas (row 4) — those rows keep the store's text; to change them, open the file with the Default content and Translated content columns as Text (in LibreOffice's Text Import dialog, or Excel's Data > From Text/CSV, set their column type to Text) and choose it again";
  const nothing =
    "Nothing to import — no rows had a non-empty Translated content cell that matched a current translatable field. ";
  it.each([
    ["a plan with work starts", plan(), { action: "start" }],
    [
      "a spreadsheet error value or a changed source text blocks the whole file, sound rows too",
      plan({ lineCount: 3, guardWarnings: ["Market 'Mars' not found in this shop's markets", ERROR_VALUE, STALE_SOURCE] }),
      { action: "stop", lines: ["Market 'Mars' not found in this shop's markets", ERROR_VALUE, STALE_SOURCE] },
    ],
    [
      "warnings block the whole file, lines or not",
      plan({ guardWarnings: ["Market 'Mars' not found in this shop's markets", "Market 'EU' is ambiguous (multiple markets share this name)"] }),
      {
        action: "stop",
        lines: ["Market 'Mars' not found in this shop's markets", "Market 'EU' is ambiguous (multiple markets share this name)"],
      },
    ],
    ["no lines and nothing unmatched ends in one space", plan({ lineCount: 0, resourceCount: 0 }), { action: "stop", lines: [nothing] }],
    [
      "no lines with unmatched resources counts them",
      plan({ lineCount: 0, resourceCount: 0, unmatchedResources: ["1", "2", "3"], skippedEmpty: 4 }),
      { action: "stop", lines: [nothing + "3 resources didn't match the selected type/locale."] },
    ],
    [
      "a file of untouched rows says so",
      plan({ lineCount: 0, resourceCount: 0, skippedUnchanged: 12, skippedEmpty: 3 }),
      { action: "stop", lines: ["Nothing to import — every row matches the store's current translation"] },
    ],
    [
      "rows kept as the store has them are said beside the empty plan, not among its stop lines",
      plan({ lineCount: 0, resourceCount: 0, skippedUnchanged: 4, notices: [KEPT] }),
      { action: "stop", lines: ["Nothing to import — every row matches the store's current translation"] },
    ],
    [
      "rows kept as the store has them do not stop a plan with work, nor join a warning",
      plan({ skippedUnchanged: 4, notices: [KEPT] }),
      { action: "start" },
    ],
    [
      "a warning stops the file on its own lines, notices aside",
      plan({ guardWarnings: [STALE_SOURCE], notices: [KEPT] }),
      { action: "stop", lines: [STALE_SOURCE] },
    ],
    [
      "untouched rows beside unmatched resources are not all the file",
      plan({ lineCount: 0, resourceCount: 0, skippedUnchanged: 12, unmatchedResources: ["9"] }),
      { action: "stop", lines: [nothing + "1 resource didn't match the selected type/locale."] },
    ],
    [
      "untouched rows beside missing fields are not all the file",
      plan({ lineCount: 0, resourceCount: 0, skippedUnchanged: 12, missingDigestKeys: ["9/title"] }),
      { action: "stop", lines: [nothing] },
    ],
    [
      "untouched rows beside a changed source text stop on its warning",
      plan({ lineCount: 0, resourceCount: 0, skippedUnchanged: 4, guardWarnings: [STALE_SOURCE] }),
      { action: "stop", lines: [STALE_SOURCE] },
    ],
    [
      "rows without their export stop for the translator's choice",
      plan({ lineCount: 2, basedLineCount: 1, unbasedRows: 1 }),
      { action: "choose" },
    ],
    [
      "rows of another store's export stop to say so",
      plan({ comparedWith: [{ id: "c", created: "2026-12-03T10:20:00Z", store: "other.myshopify.com", otherStore: true, rows: 1 }] }),
      { action: "choose" },
    ],
    [
      "the same file twice: nothing to import, and what it was compared with",
      plan({ lineCount: 0, resourceCount: 0, skippedUnchanged: 2, comparedWith: [{ id: "x", created: "2026-12-10T08:15:00Z", store: "shop.myshopify.com", otherStore: false, rows: 2 }] }),
      {
        action: "stop",
        lines: ["Nothing to import — every row matches the store's current translation", "2 rows compared with the export of 2026-12-10 08:15 UTC."],
      },
    ],
    [
      "a file of another locale stops on its warning",
      plan({ lineCount: 0, resourceCount: 0, guardWarnings: ["CSV Locale 'fr' does not match the chosen target locale 'de' — nothing imported"] }),
      { action: "stop", lines: ["CSV Locale 'fr' does not match the chosen target locale 'de' — nothing imported"] },
    ],
    [
      "warnings come before the empty plan",
      plan({ lineCount: 0, guardWarnings: ["CSV missing required columns ('Identification', 'Field', 'Translated content') — not a translations export"] }),
      { action: "stop", lines: ["CSV missing required columns ('Identification', 'Field', 'Translated content') — not a translations export"] },
    ],
  ])("%s", (_, p, want) => {
    expect(importDecision(p)).toEqual(want);
  });

  it.each([
    [plan({ resourceCount: 3 }), "Bulk Operation #42 · 3 resources"],
    [
      plan({ resourceCount: 7, unmatchedResources: ["a", "b"], missingDigestKeys: ["1/title"], skippedEmpty: 5 }),
      "Bulk Operation #42 · 7 resources (skipped: 2 unmatched, 1 missing-field, 5 empty)",
    ],
    [plan({ skippedEmpty: 2 }), "Bulk Operation #42 · 1 resource (skipped: 2 empty)"],
    [plan({ skippedUnchanged: 6, skippedEmpty: 2 }), "Bulk Operation #42 · 1 resource · 6 rows unchanged (skipped: 2 empty)"],
    [plan({ resourceCount: 2, skippedUnchanged: 1 }), "Bulk Operation #42 · 2 resources · 1 row unchanged"],
    [plan({ missingDigestKeys: ["9/body_html"], skippedRows: 6 }), "Bulk Operation #42 · 1 resource (skipped: 1 missing-field)"],
    [plan({ skippedUnchanged: 3, notices: ["Kept."] }), "Bulk Operation #42 · 1 resource · 3 rows unchanged\nKept."],
    [
      plan({ storeOnlyRows: 1200, notices: ["Held."] }),
      "Bulk Operation #42 · 1 resource · 2 rows without their export not sent\n1,200 rows compared with the store alone.\nHeld.",
      2,
    ],
  ])("queued body %#", (p, body, notSent = 0) => {
    expect(importQueuedBody("gid://shopify/BulkOperation/42", p, notSent)).toBe(body);
  });
});

describe("what the rows were compared with, and the part sent", () => {
  const here = { store: "shop.myshopify.com", otherStore: false };
  const older = { id: "a", created: "2026-12-01T09:00:00Z", ...here, rows: 1 };
  const newer = { id: "b", created: "2026-12-17T05:36:59Z", ...here, rows: 12601 };
  const other = { id: "c", created: "2026-12-03T10:20:00Z", store: "other.myshopify.com", otherStore: true, rows: 4 };
  it.each([
    ["nothing compared", [], 0, null],
    ["the store alone", [], 3, "3 rows compared with the store alone."],
    ["one export", [older], 0, "1 row compared with the export of 2026-12-01 09:00 UTC."],
    [
      "two exports and the store",
      [newer, older],
      1,
      "12,601 rows compared with the export of 2026-12-17 05:36 UTC, 1 row with the export of 2026-12-01 09:00 UTC, 1 row with the store alone.",
    ],
    // Another store's export is named by its store, as the products and collections plans name it.
    [
      "another store's export beside this store's",
      [older, other],
      0,
      "1 row compared with the export of 2026-12-01 09:00 UTC, 4 rows with the export of other.myshopify.com of 2026-12-03 10:20 UTC.",
    ],
  ])("%s", (_, comparedWith, storeOnlyRows, line) => {
    expect(comparisonLine({ comparedWith, storeOnlyRows })).toBe(line);
  });

  // Two lines of rows edited against their export, then one of a row without it.
  const three = plan({
    jsonl: ['{"resourceId":"1","translations":[{"value":"a\\nb"}]}', '{"resourceId":"2"}', '{"resourceId":"1"}'].join("\n"),
    lineCount: 3,
    basedLineCount: 2,
    resourceCount: 2,
    lineSources: [
      { target: "1", rows: [2, 3] },
      { target: "2", rows: [5] },
      { target: "1", rows: [4] },
    ],
  });
  it.each([
    ["based", 3, 2, 2, '{"resourceId":"1","translations":[{"value":"a\\nb"}]}\n{"resourceId":"2"}'],
    ["every", 4, 3, 2, three.jsonl],
  ] as const)("%s", (only, rows, lines, resources, jsonl) => {
    const part = planPart(three, only);
    expect(part).toEqual({ jsonl, lineCount: lines, lineSources: three.lineSources.slice(0, lines), rowCount: rows, resourceCount: resources });
  });
  it("no row edited against its export sends nothing of the plan", () => {
    expect(planPart({ ...three, basedLineCount: 0 }, "based")).toMatchObject({ jsonl: "", lineCount: 0, rowCount: 0, resourceCount: 0 });
  });
});

describe("the way out of a refusal", () => {
  const locales = [loc("en", true), { ...loc("de", false, false), name: "German" }, { ...loc("fr"), name: "French" }];
  it.each([
    ["CSV Locale 'de' does not match the chosen target locale 'fr' — nothing imported", "The file is for German (de): choose German (de) and choose the file again."],
    [
      "CSV Locale 'it' does not match the chosen target locale 'fr' — nothing imported",
      "This store has no target locale 'it': add it in Shopify admin (Settings → Languages), or choose a file made for one of the locales offered here.",
    ],
    // The primary locale is not a target to choose.
    [
      "CSV Locale 'en' does not match the chosen target locale 'fr' — nothing imported",
      "This store has no target locale 'en': add it in Shopify admin (Settings → Languages), or choose a file made for one of the locales offered here.",
    ],
    ["CSV Type 'COLLECTION' does not match the chosen resource type 'PRODUCT' — nothing imported", "The file holds Collections: choose Collections and choose the file again."],
    ["CSV Type 'GADGET' does not match the chosen resource type 'PRODUCT' — nothing imported", null],
    ["Market 'Mars' not found in this shop's markets", null],
  ])("%s", (line, way) => {
    expect(wayOut(line, locales)).toBe(way);
  });
});

describe("the market a file carries", () => {
  const headers = ["Type", "Identification", "Field", "Locale", "Market", "Status", "Default content", "Translated content"];
  const row = (market: string, content = "Hallo") => ["PRODUCT", "'1", "title", "de", market, "outdated", "Hello", content];
  it.each([
    ["one market on every row", [row("Europe"), row("Europe")], "Europe"],
    ["rows without a translation do not count", [row("Asia", ""), row("Europe")], "Europe"],
    ["a file of all markets", [row("(all markets)"), row("")], null],
    ["two markets", [row("Europe"), row("Asia")], null],
    ["no rows", [], null],
  ])("%s", (_, rows, name) => {
    expect(fileMarketName(headers, rows)).toBe(name);
  });
  it("needs the Market column", () => {
    expect(fileMarketName(["Identification", "Translated content"], [["'1", "x"]])).toBeNull();
  });
});
