// What the translations page decides without rendering: the resource types it
// offers, which locale it translates from and to, and what a planned import
// file leads to.
import type { LineSource, ShopLocale, TranslationImportPlan } from "../generated/commands";
import { exportDate, type BaseChoice, type HeaderRule } from "../importing";
import { counted, grouped, nounFor } from "../lib/numbers";

export interface ResourceTypeOption {
  value: string;
  label: string;
}

export const translationResourceTypes: readonly ResourceTypeOption[] = [
  { value: "PRODUCT", label: "Products" },
  { value: "PRODUCT_OPTION", label: "Product Options" },
  { value: "PRODUCT_OPTION_VALUE", label: "Product Option Values" },
  { value: "COLLECTION", label: "Collections" },
  { value: "ARTICLE", label: "Articles" },
  { value: "BLOG", label: "Blogs" },
  { value: "PAGE", label: "Pages" },
  { value: "MENU", label: "Menus" },
  { value: "LINK", label: "Menu Links" },
  { value: "FILTER", label: "Filters" },
  { value: "METAOBJECT", label: "Metaobjects" },
  { value: "METAFIELD", label: "Metafields" },
  { value: "SELLING_PLAN", label: "Selling Plans" },
  { value: "SELLING_PLAN_GROUP", label: "Selling Plan Groups" },
  { value: "DELIVERY_METHOD_DEFINITION", label: "Delivery Methods" },
  { value: "PAYMENT_GATEWAY", label: "Payment Gateways" },
  { value: "SHOP", label: "Shop" },
  { value: "SHOP_POLICY", label: "Shop Policies" },
  { value: "EMAIL_TEMPLATE", label: "Email Templates" },
  { value: "PACKING_SLIP_TEMPLATE", label: "Packing Slip Templates" },
  { value: "MEDIA_IMAGE", label: "Media Images (alt text)" },
  { value: "ARTICLE_IMAGE", label: "Article Images (alt text)" },
  { value: "COLLECTION_IMAGE", label: "Collection Images (alt text)" },
  { value: "ONLINE_STORE_THEME", label: "Theme" },
  { value: "ONLINE_STORE_THEME_APP_EMBED", label: "Theme — App Embeds" },
  { value: "ONLINE_STORE_THEME_JSON_TEMPLATE", label: "Theme — JSON Templates" },
  { value: "ONLINE_STORE_THEME_LOCALE_CONTENT", label: "Theme — Locale Content" },
  { value: "ONLINE_STORE_THEME_SECTION_GROUP", label: "Theme — Section Groups" },
  { value: "ONLINE_STORE_THEME_SETTINGS_CATEGORY", label: "Theme — Settings Categories" },
  { value: "ONLINE_STORE_THEME_SETTINGS_DATA_SECTIONS", label: "Theme — Settings Data Sections" },
];

export const sourceLocale = (locales: readonly ShopLocale[]) => locales.find((l) => l.primary)?.locale ?? "en";

export const targetLocales = (locales: readonly ShopLocale[]) => locales.filter((l) => !l.primary);

// The first locale that is not the primary one; when every locale is
// primary, the first one; nothing for an empty list.
export function defaultTargetLocale(locales: readonly ShopLocale[]): string | null {
  if (locales.length === 0) return null;
  return (locales.find((l) => !l.primary) ?? locales[0]).locale;
}

// The refusals of a file made for another locale or resource type than the
// page's (the page's choice is what a plan is made for, never the file's
// cells), and the choice that fits the file.
const FOREIGN_LOCALE = /^CSV Locale '(.*)' does not match the chosen target locale '.*' — nothing imported$/;
const FOREIGN_TYPE = /^CSV Type '(.*)' does not match the chosen resource type '.*' — nothing imported$/;

// The way out of a refusal: what to choose on the page before choosing the
// file again; null for any other line.
export function wayOut(line: string, locales: readonly ShopLocale[]): string | null {
  const foreignLocale = FOREIGN_LOCALE.exec(line);
  if (foreignLocale) {
    const code = foreignLocale[1];
    const target = targetLocales(locales).find((l) => l.locale === code);
    if (!target) return `This store has no target locale '${code}': add it in Shopify admin (Settings → Languages), or choose a file made for one of the locales offered here.`;
    const named = `${target.name} (${target.locale})`;
    return `The file is for ${named}: choose ${named} and choose the file again.`;
  }
  const foreignType = FOREIGN_TYPE.exec(line);
  const type = foreignType && translationResourceTypes.find((t) => t.value === foreignType[1]);
  return type ? `The file holds ${type.label}: choose ${type.label} and choose the file again.` : null;
}

// Each line of a refusal, followed by its way out when it has one.
export const withWaysOut = (lines: readonly string[], locales: readonly ShopLocale[]): string[] =>
  lines.flatMap((line) => {
    const way = wayOut(line, locales);
    return way === null ? [line] : [line, way];
  });

export const operationNumber = (id: string) => id.split("/").pop() ?? id;

export const queuedBody = (id: string) => "Bulk Operation #" + operationNumber(id);

// What a plan leads to: the lines that stop the import (each shown on its
// own line), the translator's choice first, or the start.
export type ImportDecision = { action: "stop"; lines: string[] } | { action: "choose" } | { action: "start" };

type PlanFigures = Pick<
  TranslationImportPlan,
  | "guardWarnings"
  | "notices"
  | "lineCount"
  | "resourceCount"
  | "skippedEmpty"
  | "skippedUnchanged"
  | "unmatchedResources"
  | "missingDigestKeys"
  | "unbasedRows"
  | "comparedWith"
  | "storeOnlyRows"
>;

const nothingChanged = "Nothing to import — every row matches the store's current translation";

function nothingToImport(plan: PlanFigures): string {
  const unmatched =
    plan.unmatchedResources.length > 0 ? counted(plan.unmatchedResources.length, "resource") + " didn't match the selected type/locale." : "";
  if (plan.skippedUnchanged > 0 && unmatched === "" && plan.missingDigestKeys.length === 0) return nothingChanged;
  return "Nothing to import — no rows had a non-empty Translated content cell that matched a current translatable field. " + unmatched;
}

// The plan's notices are shown beside it, whatever it leads to.
export function importDecision(plan: PlanFigures): ImportDecision {
  // One guard warning blocks the whole file, sound rows too; a notice does not.
  if (plan.guardWarnings.length > 0) return { action: "stop", lines: [...plan.guardWarnings] };
  if (plan.lineCount === 0) {
    const compared = comparisonLine(plan);
    return { action: "stop", lines: compared === null ? [nothingToImport(plan)] : [nothingToImport(plan), compared] };
  }
  // A row with no export of its own would write its text over whatever the
  // admin wrote since; one of another store's export is said before it goes.
  if (plan.unbasedRows > 0 || otherStoreBase(plan) !== null) return { action: "choose" };
  return { action: "start" };
}

// The rows compared with each store's exports, as the products and
// collections pages tell them before the plan; none when no row was
// compared with another store's export.
export function otherStoreBase(plan: Pick<PlanFigures, "comparedWith" | "storeOnlyRows">): BaseChoice | null {
  if (!plan.comparedWith.some((e) => e.otherStore)) return null;
  const others: { store: string; rows: number }[] = [];
  let here = 0;
  for (const e of plan.comparedWith) {
    if (!e.otherStore) {
      here += e.rows;
      continue;
    }
    const known = others.find((o) => o.store === e.store);
    if (known) known.rows += e.rows;
    else others.push({ store: e.store, rows: e.rows });
  }
  const rows = plan.comparedWith.reduce((n, e) => n + e.rows, plan.storeOnlyRows);
  return { kept: { rows, here, others }, lookupFailed: false };
}

// What the file's rows were compared with: "12 rows compared with the
// export of 2026-12-17 05:36 UTC, 3 rows with the store alone."; none when
// no row was.
export function comparisonLine(plan: Pick<PlanFigures, "comparedWith" | "storeOnlyRows">): string | null {
  const parts = plan.comparedWith.map((e) => [
    counted(e.rows, "row"),
    `the export of ${e.otherStore ? `${e.store} of ` : ""}${exportDate(e.created)}`,
  ]);
  if (plan.storeOnlyRows > 0) parts.push([counted(plan.storeOnlyRows, "row"), "the store alone"]);
  if (parts.length === 0) return null;
  return parts.map(([rows, what], i) => `${rows} ${i === 0 ? "compared " : ""}with ${what}`).join(", ") + ".";
}

// The part of a plan that is sent: its first lines hold the rows edited
// against their export, the rest the rows with no proven base.
export interface PlanPart {
  jsonl: string;
  lineCount: number;
  lineSources: LineSource[];
  rowCount: number;
  resourceCount: number;
}

const rowsOf = (sources: readonly LineSource[]) => sources.reduce((n, s) => n + s.rows.length, 0);

export function planPart(
  plan: Pick<TranslationImportPlan, "jsonl" | "lineCount" | "lineSources" | "basedLineCount" | "resourceCount">,
  only: "based" | "every",
): PlanPart {
  if (only === "every")
    return { jsonl: plan.jsonl, lineCount: plan.lineCount, lineSources: plan.lineSources, rowCount: rowsOf(plan.lineSources), resourceCount: plan.resourceCount };
  const lineSources = plan.lineSources.slice(0, plan.basedLineCount);
  // A line is a JSON object: a line break inside a text is escaped.
  const jsonl = plan.basedLineCount === 0 ? "" : plan.jsonl.split("\n").slice(0, plan.basedLineCount).join("\n");
  return {
    jsonl,
    lineCount: plan.basedLineCount,
    lineSources,
    rowCount: rowsOf(lineSources),
    resourceCount: new Set(lineSources.map((s) => s.target)).size,
  };
}

// The first line of the queued notification: the operation and its counts,
// and the rows left unsent for want of their export when the translator
// chose to send only the others.
export function importQueuedSummary(id: string, plan: PlanFigures, notSent = 0): string {
  const skipped: string[] = [];
  if (plan.unmatchedResources.length > 0) skipped.push(grouped(plan.unmatchedResources.length) + " unmatched");
  if (plan.missingDigestKeys.length > 0) skipped.push(grouped(plan.missingDigestKeys.length) + " missing-field");
  if (plan.skippedEmpty > 0) skipped.push(grouped(plan.skippedEmpty) + " empty");
  let body = queuedBody(id) + " · " + counted(plan.resourceCount, "resource");
  if (plan.skippedUnchanged > 0) body += " · " + counted(plan.skippedUnchanged, "row") + " unchanged";
  if (notSent > 0) body += " · " + counted(notSent, "row") + " without " + nounFor(notSent, "its", "their") + " export not sent";
  if (skipped.length > 0) body += " (skipped: " + skipped.join(", ") + ")";
  return body;
}

export function importQueuedBody(id: string, plan: PlanFigures, notSent = 0): string {
  const compared = comparisonLine(plan);
  return [importQueuedSummary(id, plan, notSent), ...(compared === null ? [] : [compared]), ...plan.notices].join("\n");
}

// The market the file's translated rows name, when they name one and the
// same: a market's export writes its name on every row; none for a file of
// all markets or of several.
export function fileMarketName(headers: readonly string[], rows: readonly (readonly string[])[]): string | null {
  const market = headers.indexOf("Market");
  const content = headers.indexOf("Translated content");
  if (market < 0 || content < 0) return null;
  let named: string | null = null;
  for (const row of rows) {
    const name = row[market] ?? "";
    if ((row[content] ?? "") === "" || name === "" || name === "(all markets)") continue;
    if (named !== null && named !== name) return null;
    named = name;
  }
  return named;
}

// The columns the planner cannot do without. The page refuses nothing for
// them (the planner says what is missing), but a file whose header row holds
// them once split at semicolons is refused for its separator.
const REQUIRED_COLUMNS = ["Identification", "Field", "Translated content"];
export const translationColumns: HeaderRule = {
  holds: (headers) => REQUIRED_COLUMNS.every((name) => headers.includes(name)),
};
