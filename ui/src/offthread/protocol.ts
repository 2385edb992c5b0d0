// The messages between the page and its worker, which reads chosen CSV files
// and writes and reads the large JSON texts of their bridge calls, so that
// none of that holds the page's thread. Every request carries an id; its
// answers carry the same id.

// What the page keeps of a value the worker holds: its id there.
export type HeldId = number;

// A value of a call's arguments: as it is, or the worker's own copy of it.
export type ArgValue = { plain: unknown } | { held: HeldId };

export type Request =
  // Reads and parses a file; the file's rows stay in the worker (held under
  // the request's id) until asked for or dropped.
  | { kind: "read"; id: number; file: Blob }
  // The held file's rows, in batches.
  | { kind: "rows"; id: number; file: HeldId }
  // The JSON text of a call's arguments, held values written from the worker's copies.
  | { kind: "encode"; id: number; args: [string, ArgValue][] }
  // A call's answer as the bridge gave it ("1" or "0", then JSON); `keep`
  // holds the value's text for later calls under the request's id.
  | { kind: "decode"; id: number; wire: string; keep: boolean }
  | { kind: "drop"; held: HeldId };

export interface CsvRead {
  size: number;
  // The header rows the file would have with another separator.
  candidates: { name: string; headers: string[] }[];
  // Not UTF-8: the refusal; nothing else was read.
  notUtf8?: string;
  // Broken quoting: the refusal.
  quoting?: string;
  headers: string[];
  rowNumbers: number[];
  rowCount: number;
}

export type Reply =
  | { kind: "progress"; id: number; done: number; total: number }
  | { kind: "read"; id: number; ok: true; csv: CsvRead }
  | { kind: "read"; id: number; ok: false; error: string }
  | { kind: "rows"; id: number; rows: string[][]; last: boolean }
  | { kind: "encoded"; id: number; ok: true; text: string }
  | { kind: "encoded"; id: number; ok: false; error: string }
  // `ok`: the call succeeded; `value`: its result, or the error value it was rejected with.
  | { kind: "decoded"; id: number; ok: boolean; value: unknown; held: boolean }
  | { kind: "failed"; id: number; error: string };

// Rows per message: each arrives in a task of its own on the page's thread.
export const ROWS_PER_BATCH = 2000;
