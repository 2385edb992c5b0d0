// How values cross between the page and its worker cheaply: rows packed
// into one text, a JSON text cut into parts for the bridge, and a decoded
// value's large arrays sent in batches after the value itself.
import { BATCH_DEPTH, ITEMS_PER_BATCH, PART_CHARS, type PackedRows, type Path } from "./protocol";

export function packRows(rows: readonly (readonly string[])[]): PackedRows {
  const widths = new Uint32Array(rows.length);
  let count = 0;
  for (let r = 0; r < rows.length; r++) count += widths[r] = rows[r].length;
  const ends = new Uint32Array(count);
  const cells: string[] = new Array(count);
  let at = 0;
  let end = 0;
  for (const row of rows)
    for (const cell of row) {
      end += cell.length;
      ends[at] = end;
      cells[at++] = cell;
    }
  return { cells: cells.join(""), ends, widths };
}

// The rows unpacked a slice at a time: each step adds rows while `more()`
// says so; true once every row is in.
export function unpacker(packed: PackedRows): { rows: string[][]; step(more: () => boolean): boolean } {
  const { cells, ends, widths } = packed;
  const rows: string[][] = [];
  let cell = 0;
  let start = 0;
  return {
    rows,
    step(more) {
      while (rows.length < widths.length && more()) {
        const row: string[] = new Array(widths[rows.length]);
        for (let c = 0; c < row.length; c++, cell++) {
          row[c] = cells.slice(start, ends[cell]);
          start = ends[cell];
        }
        rows.push(row);
      }
      return rows.length >= widths.length;
    },
  };
}

// The text in parts for the bridge; a UTF-16 pair is never cut.
export function partsOf(text: string, size = PART_CHARS): string[] {
  const parts: string[] = [];
  let at = 0;
  do {
    let end = Math.min(text.length, at + size);
    const last = text.charCodeAt(end - 1);
    // A pair's first half goes with its second: to the next part, or here when it would be alone.
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end += end - 1 > at ? -1 : 1;
    parts.push(text.slice(at, end));
    at = end;
  } while (at < text.length);
  return parts;
}

export type Batch = [Path, unknown[]];

// The value with its long arrays of objects (down to BATCH_DEPTH) left
// empty, and their items in batches; the value itself is not changed.
export function splitLarge(value: unknown): { skeleton: unknown; batches: Batch[] } {
  const batches: Batch[] = [];
  const walk = (v: unknown, path: Path): unknown => {
    if (v === null || typeof v !== "object") return v;
    if (Array.isArray(v)) {
      if (v.length > ITEMS_PER_BATCH && v.some((item) => item !== null && typeof item === "object")) {
        for (let at = 0; at < v.length; at += ITEMS_PER_BATCH) batches.push([path, v.slice(at, at + ITEMS_PER_BATCH)]);
        return [];
      }
      if (path.length >= BATCH_DEPTH) return v;
      let copy: unknown[] | null = null;
      v.forEach((item, k) => {
        const out = walk(item, [...path, k]);
        if (out !== item) (copy ??= v.slice())[k] = out;
      });
      return copy ?? v;
    }
    if (path.length >= BATCH_DEPTH) return v;
    let copy: Record<string, unknown> | null = null;
    for (const [key, item] of Object.entries(v)) {
      const out = walk(item, [...path, key]);
      if (out !== item) (copy ??= { ...(v as Record<string, unknown>) })[key] = out;
    }
    return copy ?? v;
  };
  return { skeleton: walk(value, []), batches };
}

// Puts a batch's items back into the skeleton at its path.
export function mergeBatch(skeleton: unknown, [path, items]: Batch) {
  let at = skeleton as Record<string | number, unknown>;
  for (const key of path) at = at[key] as Record<string | number, unknown>;
  const list = at as unknown as unknown[];
  for (const item of items) list.push(item);
}
