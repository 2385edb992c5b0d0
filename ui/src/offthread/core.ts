// The worker's side: reads and parses chosen CSV files and keeps their rows,
// writes the JSON text of a call's arguments from the values it keeps, and
// reads a call's answer. The same code runs on the page's thread where there
// is no worker (tests).
import { decodeCsvBytes, parseCsv, quoteRefusal, separatorCandidates } from "../lib/csv";
import { errorText } from "../lib/errorText";
import { packRows, partsOf, splitLarge } from "./pack";
import type { ArgValue, HeldId, Reply, Request } from "./protocol";
import { runPass } from "../importing/filePasses";

// A file's rows, or a value (a pass's, or an answer's text) kept for later calls.
type Held = { headers: string[]; rows: string[][]; json?: string } | { value: unknown; json?: string } | { json: string };

// Progress is told at most this often.
const PROGRESS_MS = 50;

// `post` sends a reply; the buffers it names are handed over, not copied.
export function createCore(post: (reply: Reply, transfer?: Transferable[]) => void): (request: Request) => Promise<void> {
  const held = new Map<HeldId, Held>();
  // The pieces of answers still coming, by request id.
  const pieces = new Map<number, string[]>();
  // Replies that go one at a time, by request id.
  const outbox = new Map<number, Reply[]>();

  function oneAtATime(id: number, [first, ...rest]: Reply[]) {
    if (rest.length > 0) outbox.set(id, rest);
    post(first);
  }

  function more(id: number) {
    const rest = outbox.get(id);
    const next = rest?.shift();
    if (rest?.length === 0) outbox.delete(id);
    if (next) post(next);
  }

  async function read(id: number, file: Blob) {
    let bytes: Uint8Array;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (e) {
      return post({ kind: "read", id, ok: false, error: errorText(e) });
    }
    const decoded = decodeCsvBytes(bytes);
    // The separator is judged on what the bytes say even when they are not
    // UTF-8: its remedy mends that too.
    const candidates = separatorCandidates(decoded.ok ? decoded.text : new TextDecoder().decode(bytes));
    const base = { size: bytes.length, candidates };
    if (!decoded.ok)
      return post({ kind: "read", id, ok: true, csv: { ...base, notUtf8: decoded.error, headers: [], rowNumbers: [], rowCount: 0 } });
    let told = 0;
    const parsed = parseCsv(decoded.text, (done, total) => {
      const now = Date.now();
      if (now - told < PROGRESS_MS) return;
      told = now;
      post({ kind: "progress", id, done, total });
    });
    const quoting = quoteRefusal(parsed) ?? undefined;
    const { headers, rows, rowNumbers } = parsed;
    if (quoting === undefined && headers.length > 0) held.set(id, { headers, rows });
    post({ kind: "read", id, ok: true, csv: { ...base, quoting, headers, rowNumbers, rowCount: rows.length } });
  }

  function fileOf(id: number, file: HeldId) {
    const value = held.get(file);
    if (value && "rows" in value) return value;
    post({ kind: "failed", id, error: "The chosen file is no longer held: choose it again." });
    return undefined;
  }
  function rows(id: number, file: HeldId, at?: number[]) {
    const value = fileOf(id, file);
    if (!value) return;
    const packed = packRows(at ? at.map((i) => value.rows[i]).filter((row) => row !== undefined) : value.rows);
    post({ kind: "rows", id, ...packed }, [packed.ends.buffer, packed.widths.buffer]);
  }

  function pass(id: number, file: HeldId, name: string, args: unknown, keep: boolean) {
    const rows = fileOf(id, file);
    if (!rows) return;
    const { value, count } = runPass(name, rows.headers, rows.rows, args);
    if (keep) held.set(id, { value });
    post({ kind: "passed", id, value: keep ? null : value, held: keep, count });
  }
  // The held value's JSON text, written once.
  function jsonOf(ref: HeldId): string | undefined {
    const value = held.get(ref);
    if (!value) return undefined;
    if (value.json === undefined) value.json = JSON.stringify("rows" in value ? value.rows : "value" in value ? value.value : null);
    return value.json;
  }

  function encode(id: number, args: [string, ArgValue][]) {
    const parts: string[] = [];
    for (const [key, value] of args) {
      let json: string | undefined;
      if ("held" in value) {
        json = jsonOf(value.held);
        if (json === undefined) return post({ kind: "encoded", id, ok: false, error: "A value of this call is no longer held: choose the file again." });
      } else {
        try {
          json = JSON.stringify(value.plain);
        } catch (e) {
          return post({ kind: "encoded", id, ok: false, error: errorText(e) });
        }
      }
      // As JSON.stringify leaves out a member without a JSON value.
      if (json !== undefined) parts.push(`${JSON.stringify(key)}:${json}`);
    }
    const replies: Reply[] = partsOf(`{${parts.join(",")}}`).map((text) => ({ kind: "part", id, text }));
    oneAtATime(id, [...replies, { kind: "encoded", id, ok: true }]);
  }

  function decode(id: number, keep: boolean) {
    const wire = (pieces.get(id) ?? []).join("");
    pieces.delete(id);
    const ok = wire.charAt(0) === "1";
    let value: unknown;
    try {
      value = JSON.parse(wire.slice(1));
    } catch (e) {
      return post({ kind: "failed", id, error: errorText(e) });
    }
    const kept = keep && ok && value !== null && typeof value === "object";
    if (kept) held.set(id, { json: wire.slice(1) });
    const { skeleton, batches } = splitLarge(value);
    oneAtATime(id, [
      { kind: "decoded", id, ok, value: skeleton, held: kept, batches: batches.length },
      ...batches.map(([path, items]): Reply => ({ kind: "batch", id, path, items })),
    ]);
  }

  return async (request) => {
    try {
      switch (request.kind) {
        case "read":
          return await read(request.id, request.file);
        case "rows":
          return rows(request.id, request.file, request.at);
        case "pass":
          return pass(request.id, request.file, request.name, request.args, request.keep);
        case "encode":
          return encode(request.id, request.args);
        case "piece": {
          const list = pieces.get(request.id);
          if (list) list.push(request.text);
          else pieces.set(request.id, [request.text]);
          return;
        }
        case "decode":
          return decode(request.id, request.keep);
        case "more":
          return more(request.id);
        case "drop":
          held.delete(request.held);
          pieces.delete(request.held);
          outbox.delete(request.held);
      }
    } catch (e) {
      // Every request is answered: the page's promise must settle.
      if (request.kind !== "drop" && request.kind !== "piece" && request.kind !== "more") post({ kind: "failed", id: request.id, error: errorText(e) });
    }
  };
}
