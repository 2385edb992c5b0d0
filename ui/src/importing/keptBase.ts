// Which stores' kept exports hold a chosen file's rows: the file's id cells
// go to the backend (never the rest of its cells), which answers how many
// rows this store's exports hold and how many another store's. The plan
// then says which export each row was compared with.
import { findKeptRows, type KeptRows } from "../generated/commands";
import { counted } from "../lib/numbers";
import type { LoadedCsv } from "./csvFile";

export type KeptKind = "products" | "collections";

// What the rows are compared with before the plan says more; `lookupFailed`
// when the backend could not be asked.
export interface BaseChoice {
  kept: KeptRows | null;
  lookupFailed: boolean;
}

// The typed-row columns end the header: TYPE, ORDER, id[, HASH], COMMAND.
export function idsOf(headers: readonly string[], rows: readonly (readonly string[])[]): string[] {
  const id = headers.lastIndexOf("id");
  if (id < 0) return [];
  return rows.map((r) => (r[id] ?? "").trim());
}

export async function findBase(domain: string, kind: KeptKind, file: LoadedCsv): Promise<BaseChoice> {
  const ids = idsOf(file.headers, file.rows);
  if (!ids.some((id) => id !== "")) return { kept: null, lookupFailed: false };
  try {
    return { kept: await findKeptRows({ domain, kind, ids }), lookupFailed: false };
  } catch (e) {
    console.error("[import] findKeptRows failed:", e);
    return { kept: null, lookupFailed: true };
  }
}

// The store whose exports hold most of the file's rows, when it is another store.
export function foreignStore(base: BaseChoice | null): string | null {
  const kept = base?.kept;
  if (!kept || kept.others.length === 0) return null;
  return kept.here === 0 ? kept.others[0].store : null;
}

// "2026-12-17 05:36 UTC"
export function exportDate(created: string): string {
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})/.exec(created);
  return m ? `${m[1]} ${m[2]} UTC` : created;
}

// What a page imports: products and collections are matched by handle, a
// translation by its resource's id.
export type BaseNoun = "products" | "collections" | "translations";
const written: Record<BaseNoun, string> = {
  products: "products of the same handle",
  collections: "collections of the same handle",
  translations: "resources of the same id",
};

// The line the page shows before the plan: what the file's rows are compared with.
export function baseLine(base: BaseChoice, noun: BaseNoun): string {
  if (base.lookupFailed) return "The kept exports could not be searched: the file is compared with the store only.";
  const kept = base.kept;
  const foreign = foreignStore(base);
  // A translation untouched since its export is unchanged whichever store made it.
  const unchanged = noun === "translations" ? "" : ", and none of them counts as unchanged";
  if (foreign !== null)
    return `This file was exported from ${foreign}. Its rows are compared with that export: only the cells edited in them are written, to this store's ${written[noun]}${unchanged}.`;
  if (kept && kept.others.length > 0) {
    const n = kept.others.reduce((sum, s) => sum + s.rows, 0);
    const them = n === 1 ? "it" : "them";
    return `${counted(n, "row")} of this file ${n === 1 ? "was" : "were"} exported from ${kept.others.map((s) => s.store).join(", ")}: only the cells edited in ${them} are written, to this store's ${written[noun]}.`;
  }
  if (kept && kept.here > 0) return "Each row is compared with the kept export it came from.";
  return "No kept export of this store has this file's rows: it is compared with the store only.";
}
