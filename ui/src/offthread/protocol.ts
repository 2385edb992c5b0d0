// The messages between the page and its worker, which reads chosen CSV files
// and writes and reads the large JSON texts of their bridge calls, so that
// none of that holds the page's thread. Every request carries an id; its
// answers carry the same id.

// What the page keeps of a value the worker holds: its id there.
export type HeldId = number;

// A value of a call's arguments: as it is, or the worker's own copy of it.
export type ArgValue = { plain: unknown } | { held: HeldId };

// Where an array lies in a decoded value: the keys and indices down to it.
export type Path = (string | number)[];

export type Request =
  // Reads and parses a file; the file's rows stay in the worker (held under
  // the request's id) until asked for or dropped.
  | { kind: "read"; id: number; file: Blob }
  // The held file's rows; `at`: only those of these indices, in their order.
  | { kind: "rows"; id: number; file: HeldId; at?: number[] }
  // A named pass over the held file's rows (see importing/filePasses);
  // `keep` holds its value under the request's id for later calls.
  | { kind: "pass"; id: number; file: HeldId; name: string; args: unknown; keep: boolean }
  // The JSON text of a call's arguments, held values written from the
  // worker's copies, in parts for the bridge: the first at once, each
  // other when the page asks for more.
  | { kind: "encode"; id: number; args: [string, ArgValue][] }
  // A piece of a call's answer as the bridge gave it ("1" or "0", then
  // JSON), handed on as it comes.
  | { kind: "piece"; id: number; text: string }
  // The answer whose pieces came under the same id; `keep` holds the
  // value's text for later calls under that id.
  | { kind: "decode"; id: number; keep: boolean }
  // The next of the replies to the request with this id that come one at a
  // time (parts, batches): each costs the page's thread a task, and many
  // at once would keep it from painting.
  | { kind: "more"; id: number }
  // Forgets a held value, or the pieces of an answer given up on.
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

// A file's rows as one text of all their cells: where each cell ends in
// it, and how many cells each row has. Many small strings cost the page's
// thread dearly to receive; one text and two number arrays do not.
export interface PackedRows {
  cells: string;
  ends: Uint32Array;
  widths: Uint32Array;
}

export type Reply =
  | { kind: "progress"; id: number; done: number; total: number }
  | { kind: "read"; id: number; ok: true; csv: CsvRead }
  | { kind: "read"; id: number; ok: false; error: string }
  | ({ kind: "rows"; id: number } & PackedRows)
  | { kind: "part"; id: number; text: string }
  // A pass's value (none when held) and count.
  | { kind: "passed"; id: number; value: unknown; held: boolean; count: number }
  // After the last part.
  | { kind: "encoded"; id: number; ok: true }
  | { kind: "encoded"; id: number; ok: false; error: string }
  // `ok`: the call succeeded; `value`: its result, or the error value it
  // was rejected with. Its large arrays come empty, their items in
  // `batches` messages, each when the page asks for more.
  | { kind: "decoded"; id: number; ok: boolean; value: unknown; held: boolean; batches: number }
  | { kind: "batch"; id: number; path: Path; items: unknown[] }
  | { kind: "failed"; id: number; error: string };

// Arrays of objects longer than this come in batches of it: each batch
// arrives in a task of its own on the page's thread, so it paints between.
export const ITEMS_PER_BATCH = 500;
// How deep large arrays are looked for: a plan's phase's line sources lie at 2.
export const BATCH_DEPTH = 2;
// The text of a part the bridge sends in one message.
export const PART_CHARS = 1 << 20;
