// The page's logic outside rendering: the export's arguments, the handles a
// collections file names, and the import phases of a plan.
import type { CollectionImportPlan, LiveCollectionRequest, LiveCollections } from "../generated/commands";
import type { FollowupImportOp } from "../stores";
import type { CollectionType } from "./columns";
import { trimWhiteSpace } from "../lib/whiteSpace";
import { grouped } from "../lib/numbers";

export interface CollectionExportChoice {
  includeRowHash: boolean;
  columns: readonly string[];
  collectionType: CollectionType;
  filterQuery: string;
}

// The backend adds the columns it always needs, so an empty list goes as it is.
export function collectionExportArgs(domain: string, token: string, choice: CollectionExportChoice) {
  return {
    domain,
    token,
    includeRowHash: choice.includeRowHash,
    columns: [...choice.columns],
    collectionType: choice.collectionType,
    filterQuery: choice.filterQuery,
  };
}

const PRODUCT_GID = "gid://shopify/Product/";
const COLLECTION_GID = "gid://shopify/Collection/";
const META = new Set(["id", "TYPE", "HASH", "ORDER", "COMMAND"]);

type Rows = readonly (readonly string[])[];

// A row's cell trimmed as the planner trims it; a missing cell is empty.
const cellAt = (row: readonly string[], col: number) => (col < 0 ? "" : trimWhiteSpace(row[col] ?? ""));

// The pieces of a products cell: the planner splits it at the same three characters.
function memberPieces(cell: string): string[] {
  return cell.split(/[,\n\t]/).map(trimWhiteSpace).filter((p) => p !== "");
}

// The file's data columns in header order: the store's collections are read as the export writes these.
export const dataColumns = (headers: readonly string[]) => headers.filter((h) => !META.has(h));

// The collections the store is asked for before planning: each COLLECTION
// row's collection by its id, or by its handle when it has none (a CREATE
// row's handle must be free), once each, with the number of members its
// row lists (which sizes the requests).
export function collectLiveCollectionRequests(headers: readonly string[], rows: Rows): LiveCollectionRequest[] {
  const type = headers.indexOf("TYPE");
  const idCol = headers.indexOf("id");
  const handleCol = headers.indexOf("handle");
  const productsCol = headers.indexOf("products");
  if (type < 0) return [];
  const out: LiveCollectionRequest[] = [];
  const seen = new Map<string, LiveCollectionRequest>();
  for (const row of rows) {
    if (cellAt(row, type) !== "COLLECTION") continue;
    const id = cellAt(row, idCol);
    const handle = cellAt(row, handleCol);
    const key = id.startsWith(COLLECTION_GID) ? "i" + id : handle !== "" ? "h" + handle : null;
    if (key === null) continue;
    const members = productsCol < 0 ? null : memberPieces(cellAt(row, productsCol)).length;
    const known = seen.get(key);
    if (known) {
      if (members !== null && (known.members == null || members > known.members)) known.members = members;
      continue;
    }
    const request: LiveCollectionRequest = key.startsWith("i") ? { id, handle: null, members } : { id: null, handle, members };
    seen.set(key, request);
    out.push(request);
  }
  return out;
}

// The rows whose collection id the store lacks, asked again by their handle:
// a row of another store's export is this store's collection of its
// handle, and a deleted collection's handle may have been taken since.
export function collectGoneHandleRequests(headers: readonly string[], rows: Rows, live: LiveCollections): LiveCollectionRequest[] {
  const type = headers.indexOf("TYPE");
  const idCol = headers.indexOf("id");
  const handleCol = headers.indexOf("handle");
  if (type < 0 || handleCol < 0) return [];
  const ids = new Set(live.collections.map((c) => c.id));
  const handles = new Set(live.collections.map((c) => c.handle));
  const out: LiveCollectionRequest[] = [];
  for (const row of rows) {
    if (cellAt(row, type) !== "COLLECTION") continue;
    const id = cellAt(row, idCol);
    const handle = cellAt(row, handleCol);
    if (!id.startsWith(COLLECTION_GID) || ids.has(id) || handle === "" || handles.has(handle)) continue;
    handles.add(handle);
    out.push({ id: null, handle, members: null });
  }
  return out;
}

// The rows that create a collection, as the planner decides: CREATE rows,
// and UPDATE rows without an id, whose handle the store does not have.
export function creatingRows(headers: readonly string[], rows: Rows, live: LiveCollections): Rows {
  const type = headers.indexOf("TYPE");
  const idCol = headers.indexOf("id");
  const handleCol = headers.indexOf("handle");
  const commandCol = headers.indexOf("COMMAND");
  if (type < 0 || idCol < 0 || commandCol < 0) return [];
  const taken = new Set(live.collections.map((c) => c.handle));
  return rows.filter((row) => {
    if (cellAt(row, type) !== "COLLECTION") return false;
    const command = cellAt(row, commandCol).toUpperCase() || "UPDATE";
    const handle = cellAt(row, handleCol);
    if (handle !== "" && taken.has(handle)) return false;
    return command === "CREATE" || (command === "UPDATE" && cellAt(row, idCol) === "");
  });
}

// The distinct member handles of the rows' `products` cells in first-seen
// order; the planner takes gids as they stand, so exactly these need resolving.
export function collectProductHandles(headers: readonly string[], rows: Rows): string[] {
  const at = headers.indexOf("products");
  if (at < 0) return [];
  const seen = new Set<string>();
  for (const row of rows) for (const piece of memberPieces(row[at] ?? "")) if (!piece.startsWith(PRODUCT_GID)) seen.add(piece);
  return [...seen];
}

// The distinct member Product gids of the rows' `products` cells: the store
// refuses a new collection that names a product it lacks.
export function collectProductGids(headers: readonly string[], rows: Rows): string[] {
  const at = headers.indexOf("products");
  if (at < 0) return [];
  const seen = new Set<string>();
  for (const row of rows) for (const piece of memberPieces(row[at] ?? "")) if (piece.startsWith(PRODUCT_GID)) seen.add(piece);
  return [...seen];
}

// Create and update before delete: the watch starts each one after the one
// before it completed.
export function collectionPhases(plan: CollectionImportPlan): FollowupImportOp[] {
  const phases: FollowupImportOp[] = [];
  const add = (phase: CollectionImportPlan["create"], label: string) => {
    if (phase) phases.push({ mutation: phase.mutation, jsonl: phase.jsonl, label });
  };
  add(plan.create, "Create collections");
  add(plan.update, "Update collections");
  add(plan.delete, "Delete collections");
  return phases;
}

export function planActs(plan: CollectionImportPlan | null): boolean {
  return plan !== null && (plan.createCount > 0 || plan.updateCount > 0 || plan.deleteCount > 0);
}


export function applyLabel(plan: CollectionImportPlan | null): string {
  if (!plan) return "Apply";
  let text = "Apply " + grouped(plan.createCount) + " create · " + grouped(plan.updateCount) + " update";
  if (plan.deleteCount > 0) text += " · " + grouped(plan.deleteCount) + " delete";
  return text;
}
