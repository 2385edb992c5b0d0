// Reading a chosen CSV file into what the import pages hold, and the small
// counting texts that every import page shows.
import { separatorRefusalOf } from "../lib/csv";
import { errorText } from "../lib/errorText";
import { offThread, type OffThread } from "../offthread/client";
import type { CsvRead } from "../offthread/protocol";
import { grouped } from "../lib/numbers";

export interface LoadedCsv {
  filename: string;
  size: number;
  headers: string[];
  rows: string[][];
  // Each row's number in the merchant's spreadsheet, for the planners' messages.
  rowNumbers: number[];
}

export const EMPTY_CSV_MESSAGE = "CSV looks empty or unreadable.";

// What a page asks of a file's header row: `holds` tells whether the headers
// hold the columns the page cannot do without; `refusal` is the page's text
// when they do not (none: the file goes on, and the planner says what is
// missing).
export interface HeaderRule {
  holds: (headers: readonly string[]) => boolean;
  refusal?: string;
}

// The `id` rule of the typed-row import pages; `owner` names what a row
// is matched back to ("product or variant", "collection").
export function requireIdColumn(owner: string): HeaderRule {
  return {
    holds: (headers) => headers.includes("id"),
    refusal:
      "CSV is missing the `id` column. Exports from this app include `id` in the trailing meta block " +
      "(alongside TYPE/ORDER/COMMAND) — it's required to match each row back to its " +
      owner +
      ".",
  };
}

// `refused`: the file was read but its content cannot be used (another
// separator, not UTF-8, broken quoting, empty, a header row the page
// refuses); otherwise the read itself failed.
export type ReadOutcome = { ok: true; file: LoadedCsv } | { ok: false; error: string; refused: boolean };

// Never rejects: a read failure is an error text like the refusals. The file
// is read and parsed by the page's worker (`progress` gets the share done);
// its rows come over only when the page takes the file.
export async function readCsvUpload(
  file: File,
  rule?: HeaderRule,
  progress?: (fraction: number) => void,
  reader: OffThread = offThread(),
): Promise<ReadOutcome> {
  try {
    const read = await reader.readCsv(file, progress);
    if (!read.ok) return { ok: false, error: read.error, refused: false };
    const refusal = refusalOf(read.csv, rule);
    if (refusal !== null) {
      reader.drop(read.file);
      return { ok: false, error: refusal, refused: true };
    }
    const { headers, rowNumbers } = read.csv;
    const rows = await reader.rowsOf(read.file);
    return { ok: true, file: { filename: file.name, size: file.size, headers, rows, rowNumbers } };
  } catch (e) {
    return { ok: false, error: errorText(e), refused: false };
  }
}

// The first reason a read file cannot be used, or null. The separator first:
// its remedy, a comma-separated CSV UTF-8, mends a legacy encoding too, so a
// file with both is refused once.
function refusalOf(csv: CsvRead, rule: HeaderRule | undefined): string | null {
  const other = rule ? separatorRefusalOf(csv.candidates, rule.holds) : null;
  if (other !== null) return other;
  if (csv.notUtf8 !== undefined) return csv.notUtf8;
  if (csv.quoting !== undefined) return csv.quoting;
  if (csv.headers.length === 0) return EMPTY_CSV_MESSAGE;
  if (rule?.refusal !== undefined && !rule.holds(csv.headers)) return rule.refusal;
  return null;
}

export { grouped };

// " row" or " rows" after a count.
export const plural = (n: number, word: string) => (n === 1 ? word : word + "s");

// "12 rows · 9 columns · 3.4 KB"
export function fileSummary(file: LoadedCsv): string {
  const rows = file.rows.length;
  const cols = file.headers.length;
  return `${grouped(rows)}${plural(rows, " row")} · ${grouped(cols)}${plural(cols, " column")} · ${(file.size / 1024).toFixed(1)} KB`;
}

// The first `n` items joined by ", ", then "…" when some are left out.
export function firstJoined(items: readonly string[], n: number): string {
  return items.slice(0, n).join(", ") + (items.length > n ? "…" : "");
}

// The rows a plan acts on, in the plan's order (indices without a row left
// out); all rows while there is no plan.
export function previewRows(rows: string[][], plan: { actedRowIndices: number[] } | null | undefined): string[][] {
  if (!plan) return rows;
  const out: string[][] = [];
  for (const i of plan.actedRowIndices) if (i >= 0 && i < rows.length) out.push(rows[i]);
  return out;
}
