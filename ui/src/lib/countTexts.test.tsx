// Every message of the interface that counts, at counts that show a wrong
// plural or an ungrouped number: each says the number grouped and its noun
// in the number's own form.
import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import type { ReactElement } from "react";
import type { CollectionImportPlan, ImportPlan } from "../generated/commands";
import { applyLabel as collectionsApply } from "../collections/collectionsPlan";
import { columnCountText } from "../export/ColumnPicker";
import { previewCaption, previewTotalText } from "../export/preview";
import { errorBadgeText } from "../history/format";
import { applyLabel as productsApply } from "../import/importPlan";
import { CountTiles } from "../importing/CountTiles";
import { CsvPreviewTable, PREVIEW_ROWS } from "../importing/CsvPreviewTable";
import { fileSummary } from "../importing/csvFile";
import {
  CoercionErrorsAlert, FirstAndMoreList, IgnoredColumnsAlert, MarkedForDeletion, RefusalsAlert, SafetyWarningsAlert, UnknownMetafieldsAlert,
} from "../importing/PlanAlerts";
import { readingText } from "../importing/storeReads";
import { bucketWaitText } from "../shell/readProgress";
import { closeQuestion } from "../stores/pendingPhases";
import { objectCountText } from "../stores/watch";
import { ImportNoticesAlert } from "../translations/ImportNotices";

const COUNTS: [number, string][] = [
  [0, "0"],
  [1, "1"],
  [2, "2"],
  [1000, "1,000"],
  [12500, "12,500"],
];

const shown = (element: ReactElement) => render(element).container.textContent ?? "";
const many = (n: number) => Array.from({ length: n }, (_, i) => `item ${i}`);
// The noun as the count wants it.
const of = (n: number, one: string, more = one + "s") => (n === 1 ? one : more);

// [message, its text at n, what it must say at n (the count grouped as g);
// null where the message says nothing at that count].
const MESSAGES: [string, (n: number) => string | null, (g: string, n: number) => string | null][] = [
  ["the history's error badge", errorBadgeText, (g, n) => `${g} ${of(n, "error")}`],
  ["a job's result", (n) => objectCountText(`${n} objects`), (g, n) => `${g} ${of(n, "object")}`],
  ["the question before closing", closeQuestion, (g, n) => (n === 0 ? null : `${g} import ${of(n, "phase has", "phases have")} not started yet.`)],
  ["the column picker", (n) => columnCountText(n, n), (g, n) => `${g} of ${g} ${of(n, "column")}`],
  ["the preview's caption", (n) => previewCaption(n, n), (g, n) => `Showing ${g} ${of(n, "row")} of ${g} ${of(n, "product")}`],
  ["the preview's total under its filter", (n) => previewTotalText(true, n, "99"), (g, n) => `Under this filter: ${g} ${of(n, "product")} · `],
  ["the preview's total without a filter", (n) => previewTotalText(false, n, "99"), (g, n) => `Catalog total: ${g} ${of(n, "product")} · `],
  ["a store read", (n) => readingText({ read: "products", done: n, total: n }), (g) => `Reading the store's current products: ${g} of ${g}`],
  ["a store read by bulk", (n) => readingText({ read: "products", done: 0, total: 5, bulkMinutes: n }), (g, n) => `given up after ${g} ${of(n, "minute")}`],
  ["a read waiting for the store", (n) => readingText({ read: "handles", done: 0, total: 5, bucketWait: n }), (g, n) => `— waiting for the store's request limit, about ${g} ${of(n, "second")}`],
  ["the preview waiting for the store", bucketWaitText, (g, n) => `about ${g} ${of(n, "second")}`],
  [
    "a chosen file's summary",
    (n) => fileSummary({ size: 2048, headers: many(n), rowCount: n }),
    (g, n) => `${g} ${of(n, "row")} · ${g} ${of(n, "column")} · 2.0 KB`,
  ],
  [
    "the products Apply",
    (n) => productsApply({ upsertProductCount: n, metafieldsCount: n, deleteProductCount: n, variantDeleteCount: n } as ImportPlan),
    (g, n) => (n === 0 ? "Apply 0 upserts" : `Apply ${g} ${of(n, "upsert")} · ${g} ${of(n, "metafield")} · ${g} ${of(n, "delete")} · ${g} ${of(n, "del. variant")}`),
  ],
  [
    "the collections Apply",
    (n) => collectionsApply({ createCount: n, updateCount: n, deleteCount: n } as CollectionImportPlan),
    (g, n) => (n === 0 ? "Apply 0 create · 0 update" : `Apply ${g} create · ${g} update · ${g} delete`),
  ],
  ["a plan's count tile", (n) => shown(<CountTiles tiles={[{ label: "Upsert", value: n, caption: "create / update" }]} />), (g) => `Upsert${g}create / update`],
  ["the ignored columns", (n) => shown(<IgnoredColumnsAlert headers={many(n)} />), (g, n) => (n === 0 ? "" : `${g} ${of(n, "column")} will be ignored`)],
  ["the rows to delete", (n) => shown(<MarkedForDeletion count={n} noun="product" />), (g, n) => `${g} ${of(n, "product")} marked COMMAND=DELETE`],
  ["the safety warnings", (n) => shown(<SafetyWarningsAlert warnings={many(n)} />), (g, n) => (n === 0 ? "" : `${g} ${of(n, "safety warning")}:`)],
  ["the unknown metafield columns", (n) => shown(<UnknownMetafieldsAlert names={many(n)} />), (g, n) => (n === 0 ? "" : `${g} ${of(n, "metafield column")} in the CSV`)],
  ["the coercion errors", (n) => shown(<CoercionErrorsAlert errors={many(n)} />), (g, n) => (n === 0 ? "" : `${g} ${of(n, "cell")} failed type coercion`)],
  [
    "the products held back",
    (n) => shown(<RefusalsAlert count={n} refusals={["why"]} />),
    (g, n) => `${g} ${of(n, "product")} will not be sent — nothing of ${of(n, "it", "them")} is written:`,
  ],
  ["a list's rest", (n) => shown(<FirstAndMoreList items={many(n + 8)} />), (g, n) => (n === 0 ? "" : `…and ${g} more`)],
  [
    "the translations kept as the store has them",
    (n) => shown(<ImportNoticesAlert outcome={{ queued: null, notices: [], keptRows: many(n).map((_, i) => i + 2) }} />),
    (g, n) => (n === 0 ? "" : n === 1 ? "The row kept as the store has it" : `All ${g} rows kept as the store has them`),
  ],
];

describe("the texts that count", () => {
  describe.each(MESSAGES)("%s", (_, say, want) => {
    it.each(COUNTS)("at %s", (n, g) => {
      const text = say(n);
      const wanted = want(g, n);
      if (wanted === null) expect(text).toBeNull();
      else expect(text).toContain(wanted);
    });
  });

  it("a preview table's footer counts the file's rows grouped", () => {
    const text = shown(<CsvPreviewTable headers={["handle"]} rows={many(12500).map((c) => [c])} planned />);
    expect(text).toContain(`showing first ${PREVIEW_ROWS} of 12,500 rows to import`);
  });
});
