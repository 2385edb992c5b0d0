// Reading a chosen CSV file into what the import pages hold, and the small
// counting texts that every import page shows.
import { decodeCsvBytes, parseCsv, quoteRefusal, separatorRefusal } from "../lib/csv";
import { errorText } from "../shell/invoke";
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

// Never rejects: a read failure is an error text like the refusals.
export async function readCsvUpload(file: File, rule?: HeaderRule): Promise<ReadOutcome> {
  let bytes: Uint8Array;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (e) {
    return { ok: false, error: errorText(e), refused: false };
  }
  const refuse = (error: string): ReadOutcome => ({ ok: false, error, refused: true });
  const decoded = decodeCsvBytes(bytes);
  // The separator first: its remedy, a comma-separated CSV UTF-8, mends a
  // legacy encoding too, so a file with both is refused once.
  if (rule) {
    const other = separatorRefusal(decoded.ok ? decoded.text : new TextDecoder().decode(bytes), rule.holds);
    if (other !== null) return refuse(other);
  }
  if (!decoded.ok) return refuse(decoded.error);
  const parsed = parseCsv(decoded.text);
  const quoting = quoteRefusal(parsed);
  if (quoting !== null) return refuse(quoting);
  const { headers, rows, rowNumbers } = parsed;
  if (headers.length === 0) return refuse(EMPTY_CSV_MESSAGE);
  if (rule?.refusal !== undefined && !rule.holds(headers)) return refuse(rule.refusal);
  return { ok: true, file: { filename: file.name, size: file.size, headers, rows, rowNumbers } };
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
