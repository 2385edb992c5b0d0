// Which kept export a chosen file came from: the file's id and HASH cells
// go to the backend (never the rest of its cells), which answers the export
// or none.
import { findKeptExport, type KeptExport, type KeptRowKey } from "../generated/commands";
import type { LoadedCsv } from "./csvFile";

export type KeptKind = "products" | "collections";

// What the plan is compared with: the export found (of this store or of
// another) or none; `lookupFailed` when the backend could not be asked.
export interface BaseChoice {
  found: KeptExport | null;
  // The id handed to the planner: only an export of the current store.
  baseExportId: string | null;
  foreignStore: string | null;
  lookupFailed: boolean;
}

// The typed-row columns end the header: TYPE, ORDER, id[, HASH], COMMAND.
export function rowKeysOf(headers: readonly string[], rows: readonly (readonly string[])[]): KeptRowKey[] {
  let id = -1;
  for (let i = headers.length - 1; i >= 0; i--) {
    if (headers[i] === "id") {
      id = i;
      break;
    }
  }
  const hash = headers.indexOf("HASH");
  if (id < 0 && hash < 0) return [];
  return rows.map((r) => ({ id: id >= 0 ? (r[id] ?? "").trim() : "", hash: hash >= 0 ? (r[hash] ?? "").trim() : "" }));
}

export async function findBase(domain: string, kind: KeptKind, file: LoadedCsv): Promise<BaseChoice> {
  const rows = rowKeysOf(file.headers, file.rows);
  if (rows.length === 0) return { found: null, baseExportId: null, foreignStore: null, lookupFailed: false };
  try {
    const found = await findKeptExport({ domain, kind, rows });
    if (!found) return { found: null, baseExportId: null, foreignStore: null, lookupFailed: false };
    const foreign = found.store !== domain;
    return { found, baseExportId: foreign ? null : found.id, foreignStore: foreign ? found.store : null, lookupFailed: false };
  } catch (e) {
    console.error("[import] findKeptExport failed:", e);
    return { found: null, baseExportId: null, foreignStore: null, lookupFailed: true };
  }
}

// "2026-12-17 05:36 UTC"
export function exportDate(created: string): string {
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})/.exec(created);
  return m ? `${m[1]} ${m[2]} UTC` : created;
}

// The line the page shows before the plan: which export the file is compared with, or none.
export function baseLine(base: BaseChoice, noun: "products" | "collections"): string {
  if (base.foreignStore !== null)
    return `This file was exported from ${base.foreignStore}. Its ${noun} are matched by handle, and none of its rows counts as unchanged.`;
  if (base.found) return `Compared with the export of ${exportDate(base.found.created)} (${base.found.label}).`;
  if (base.lookupFailed) return "The kept exports could not be searched: the file is compared with the store only.";
  return "No kept export of this store matches this file: it is compared with the store only.";
}
