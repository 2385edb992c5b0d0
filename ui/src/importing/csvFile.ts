// Reading a chosen CSV file into what the import pages hold, and the small
// counting texts that every import page shows.
import { separatorRefusalOf } from "../lib/csv";
import { errorText } from "../lib/errorText";
import { offThread, type OffThread } from "../offthread/client";
import type { CsvRead } from "../offthread/protocol";
import { grouped } from "../lib/numbers";
import type { FileRows, PassArgs, PassName, PassValue } from "./filePasses";

export interface LoadedCsv {
  filename: string;
  size: number;
  headers: string[];
  rows: string[][];
  // Each row's number in the merchant's spreadsheet, for the planners' messages.
  rowNumbers: number[];
}

// A file whose rows stay in the page's worker: the page holds its header,
// its count and its first rows; `rows` is a stand-in passed to a call as it
// is, `passes` walks the rows there, `rowsAt` brings the few it shows.
export interface TakenCsv {
  filename: string;
  size: number;
  headers: string[];
  rowCount: number;
  rowNumbers: number[];
  head: string[][];
  rows: string[][];
  passes: FileRows;
  rowsAt: (at: number[]) => Promise<string[][]>;
}

// How many of the first rows a taken file brings to the page: the preview's.
export const HEAD_ROWS = 5;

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
  return readWith(file, rule, progress, reader, async (id, { headers, rowNumbers }) => {
    const rows = await reader.rowsOf(id);
    return { filename: file.name, size: file.size, headers, rows, rowNumbers };
  });
}

export type TakeOutcome = { ok: true; file: TakenCsv } | { ok: false; error: string; refused: boolean };

// As readCsvUpload, the rows left in the worker.
export async function takeCsvUpload(
  file: File,
  rule?: HeaderRule,
  progress?: (fraction: number) => void,
  reader: OffThread = offThread(),
): Promise<TakeOutcome> {
  return readWith(file, rule, progress, reader, async (id, { headers, rowNumbers, rowCount }) => {
    const head = await reader.rowsAt(id, Array.from({ length: Math.min(HEAD_ROWS, rowCount) }, (_, i) => i));
    const passes: FileRows = {
      run: async <N extends PassName>(name: N, args: PassArgs<N>, keep?: boolean) =>
        (await reader.pass(id, name, args, keep)) as { value: PassValue<N>; count: number },
    };
    const rows = reader.heldRows(id);
    return { filename: file.name, size: file.size, headers, rowCount, rowNumbers, head, rows, passes, rowsAt: (at) => reader.rowsAt(id, at) };
  });
}

async function readWith<F>(
  file: File,
  rule: HeaderRule | undefined,
  progress: ((fraction: number) => void) | undefined,
  reader: OffThread,
  take: (id: number, csv: CsvRead) => Promise<F>,
): Promise<{ ok: true; file: F } | { ok: false; error: string; refused: boolean }> {
  try {
    const read = await reader.readCsv(file, progress);
    if (!read.ok) return { ok: false, error: read.error, refused: false };
    const refusal = refusalOf(read.csv, rule);
    if (refusal !== null) {
      reader.drop(read.file);
      return { ok: false, error: refusal, refused: true };
    }
    return { ok: true, file: await take(read.file, read.csv) };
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
export function fileSummary(file: { size: number; headers: readonly string[]; rowCount: number }): string {
  const rows = file.rowCount;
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
  return plan ? actedIndices(rows.length, plan).map((i) => rows[i]) : rows;
}

// The indices of the rows a plan acts on that the file has, in the plan's order.
export function actedIndices(rowCount: number, plan: { actedRowIndices: number[] }): number[] {
  return plan.actedRowIndices.filter((i) => Number.isInteger(i) && i >= 0 && i < rowCount);
}
