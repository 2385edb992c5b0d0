// The page's logic outside rendering: the export's arguments, the handles a
// collections file names, and the import phases of a plan.
import type { CollectionImportPlan } from "../generated/commands";
import type { FollowupImportOp } from "../stores";
import type { CollectionType } from "./columns";
import { trimWhiteSpace } from "../lib/whiteSpace";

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

// The distinct handles of the `products` cells in first-seen order. The
// planner splits these cells the same way and takes gids as they stand, so
// exactly these need resolving.
export function collectProductHandles(headers: readonly string[], rows: readonly (readonly string[])[]): string[] {
  const at = headers.indexOf("products");
  if (at < 0) return [];
  const seen = new Set<string>();
  for (const row of rows) {
    for (const piece of (row[at] ?? "").split(/[,\n\t]/)) {
      const handle = trimWhiteSpace(piece);
      if (handle !== "" && !handle.startsWith(PRODUCT_GID)) seen.add(handle);
    }
  }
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

const grouped = (n: number) => n.toLocaleString();

export function applyLabel(plan: CollectionImportPlan | null): string {
  if (!plan) return "Apply";
  let text = "Apply " + grouped(plan.createCount) + " create · " + grouped(plan.updateCount) + " update";
  if (plan.deleteCount > 0) text += " · " + grouped(plan.deleteCount) + " delete";
  return text;
}
