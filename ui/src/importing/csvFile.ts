// Reading a chosen CSV file into what the import pages hold, and the small
// counting texts that every import page shows.
import { parseCsv, readCsvFile, unclosedQuoteMessage } from "../lib/csv";
import { errorText } from "../shell/invoke";

export interface LoadedCsv {
  filename: string;
  size: number;
  headers: string[];
  rows: string[][];
}

export const EMPTY_CSV_MESSAGE = "CSV looks empty or unreadable.";

// A page's own test of the header row: an error text, or null to accept it.
export type HeaderCheck = (headers: string[]) => string | null;

// The `id` check of the typed-row import pages; `owner` names what a row
// is matched back to ("product or variant", "collection").
export function requireIdColumn(owner: string): HeaderCheck {
  return (headers) =>
    headers.includes("id")
      ? null
      : "CSV is missing the `id` column. Exports from this app include `id` in the trailing meta block " +
        "(alongside TYPE/ORDER/COMMAND) — it's required to match each row back to its " +
        owner +
        ".";
}

// `refused`: the file was read but its content cannot be used (not UTF-8,
// an unclosed quote, empty, a failed header check); otherwise the read
// itself failed.
export type ReadOutcome = { ok: true; file: LoadedCsv } | { ok: false; error: string; refused: boolean };

// Never rejects: a read failure is an error text like the header checks.
export async function readCsvUpload(file: File, check?: HeaderCheck): Promise<ReadOutcome> {
  let decoded;
  try {
    decoded = await readCsvFile(file);
  } catch (e) {
    return { ok: false, error: errorText(e), refused: false };
  }
  if (!decoded.ok) return { ok: false, error: decoded.error, refused: true };
  const { headers, rows, unclosedQuoteLine } = parseCsv(decoded.text);
  if (unclosedQuoteLine !== undefined) return { ok: false, error: unclosedQuoteMessage(unclosedQuoteLine), refused: true };
  if (headers.length === 0) return { ok: false, error: EMPTY_CSV_MESSAGE, refused: true };
  const refused = check ? check(headers) : null;
  if (refused !== null) return { ok: false, error: refused, refused: true };
  return { ok: true, file: { filename: file.name, size: file.size, headers, rows } };
}

// Digits grouped as the locale groups them.
export const grouped = (n: number) => n.toLocaleString();

// " row" or " rows" after a count.
export const plural = (n: number, word: string) => (n === 1 ? word : word + "s");

// "12 rows · 9 columns · 3.4 KB"
export function fileSummary(file: LoadedCsv): string {
  const rows = file.rows.length;
  const cols = file.headers.length;
  return `${grouped(rows)}${plural(rows, " row")} · ${cols}${plural(cols, " column")} · ${(file.size / 1024).toFixed(1)} KB`;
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
