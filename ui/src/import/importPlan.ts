// The products import page's logic that is not rendering: which columns the
// bulk import writes, the lookups a plan needs, and the phases of a plan.
import {
  readLiveProducts,
  resolveProductHandles,
  type HandleResolution,
  type ImportPlan,
  type LiveProduct,
  type LiveProductRequest,
} from "../generated/commands";
import type { FileRows } from "../importing/filePasses";
import { collectCategoryNames, collectLiveProductRequests, collectOrphanVariantDeletes, collectProductHandles } from "./rowCollectors";
import type { FollowupImportOp } from "../stores/watch";
import { grouped, plural, readWithProgress, type Reading } from "../importing";
import { counted } from "../lib/numbers";

export { collectCategoryNames, collectLiveProductRequests, collectOrphanVariantDeletes, collectProductHandles };

const META = new Set(["TYPE", "ORDER", "id", "HASH", "COMMAND", "variantsCount"]);
const PRODUCT_FIELDS = new Set(["title", "handle", "vendor", "productType", "status", "tags", "description", "category"]);
const VARIANT_FIELDS = new Set(["sku", "barcode", "taxable", "price", "compareAtPrice", "cost", "weight", "weightUnit", "inventoryTracked"]);
const OPTION = /^option[0-9](Name|Value)$/;
const LEGACY_OPTION = /^_option[0-9]_(name|value)$/;
const IMAGE = /^image[0-9]+(Src|Alt)$/;

// Whether the import writes a column; only decides how the page shows it.
export function isWritableImportColumn(header: string): boolean {
  return (
    META.has(header) ||
    header.startsWith("metafields.") ||
    header.startsWith("variantMetafields.") ||
    PRODUCT_FIELDS.has(header) ||
    VARIANT_FIELDS.has(header) ||
    OPTION.test(header) ||
    LEGACY_OPTION.test(header) ||
    IMAGE.test(header)
  );
}

export const hasImageColumns = (headers: readonly string[]) => headers.some((h) => IMAGE.test(h));

const ROW_META = new Set(["TYPE", "ORDER", "id", "HASH", "COMMAND"]);

// The file's data columns: the store check reads the store's products as the
// export would write them in these columns.
export const dataColumns = (headers: readonly string[]) => headers.filter((h) => !ROW_META.has(h));

export interface StoreState {
  handleProducts: HandleResolution[];
  liveProducts: LiveProduct[];
}

// The store's current state of the file's products: the handles of rows
// without a product id, then the products the rows name, read in the file's
// own columns. A product whose id the store does not have (deleted since the
// export, or a file of another store) has its handle looked up too, and the
// product of a taken one read, so that the planner can tell the two apart.
// The rows are walked where they are kept; each read tells `show` how far
// it has got. Undefined once `current` says a newer build has begun.
export async function readStoreState(
  store: { domain: string; token: string },
  headers: string[],
  rows: FileRows,
  current: () => boolean,
  show: (r: Reading) => void = () => {},
): Promise<StoreState | undefined> {
  const { domain, token } = store;
  const lookHandles = async ({ value: handles, count }: { value: string[]; count: number }): Promise<HandleResolution[]> =>
    count > 0 ? readWithProgress("handles", count, (progressId) => resolveProductHandles({ domain, token, handles, progressId }), show) : [];
  // The store's current cells of the file's own columns: each row is compared
  // with them, beside its kept export, with or without a HASH column.
  const columns = dataColumns(headers);
  const readProducts = async ({ value: products, count }: { value: LiveProductRequest[]; count: number }): Promise<LiveProduct[]> =>
    count > 0
      ? readWithProgress("products", count, (progressId) => readLiveProducts({ domain, token, products, columns, progressId }), show)
      : [];
  let handleProducts = await lookHandles(await rows.run("productHandles", {}, true));
  if (!current()) return undefined;
  let liveProducts = await readProducts(await rows.run("liveProductRequests", { handleProducts }, true));
  if (!current()) return undefined;
  const found = liveProducts.map((p) => p.id);
  const { value: gone } = await rows.run("goneProducts", { handleProducts, found });
  if (gone.length === 0) return { handleProducts, liveProducts };
  const goneHandles = await rows.run("productHandles", { gone, known: handleProducts.map((r) => r.handle) }, true);
  if (goneHandles.count === 0) return { handleProducts, liveProducts };
  handleProducts = [...handleProducts, ...(await lookHandles(goneHandles))];
  if (!current()) return undefined;
  const more = await rows.run("liveProductRequests", { handleProducts, gone, skip: [...found, ...gone] }, true);
  liveProducts = [...liveProducts, ...(await readProducts(more))];
  if (!current()) return undefined;
  return { handleProducts, liveProducts };
}

// The phases in the order they must run; empty phases left out.
export function importPhases(plan: ImportPlan): FollowupImportOp[] {
  const order: [keyof ImportPlan, string][] = [
    ["upsert", "Upsert products"],
    ["metafields", "Set metafields"],
    ["delete", "Delete products"],
    ["variantDelete", "Delete variants"],
  ];
  const out: FollowupImportOp[] = [];
  for (const [field, label] of order) {
    const phase = plan[field] as ImportPlan["upsert"];
    if (phase) out.push({ mutation: phase.mutation, jsonl: phase.jsonl, label, lineSources: phase.lineSources });
  }
  return out;
}

// Why an Apply with no phase has nothing to do.
export function nothingToImportMessage(plan: ImportPlan): string {
  return plan.skippedUnchangedRows > 0
    ? plan.skippedUnchangedRows === 1
      ? "1 group matched its HASH — nothing to import. Edit a row to re-push values."
      : `All ${counted(plan.skippedUnchangedRows, "group")} matched their HASH — nothing to import. Edit a row to re-push values.`
    : "No usable rows in the CSV (every row was skipped or had no writable changes).";
}

// Metafield sets alone do not make a plan worth applying.
export const isActionable = (plan: ImportPlan | null | undefined) =>
  !!plan && (plan.upsertProductCount > 0 || plan.deleteProductCount > 0 || plan.variantDeleteCount > 0);

// "Apply 3 upserts · 2 metafields · 1 delete"; "Apply" without a plan.
export function applyLabel(plan: ImportPlan | null | undefined): string {
  if (!plan) return "Apply";
  let text = `Apply ${grouped(plan.upsertProductCount)}${plural(plan.upsertProductCount, " upsert")}`;
  const extras: [number, string][] = [
    [plan.metafieldsCount, " metafield"],
    [plan.deleteProductCount, " delete"],
    [plan.variantDeleteCount, " del. variant"],
  ];
  for (const [n, word] of extras) if (n > 0) text += ` · ${grouped(n)}${plural(n, word)}`;
  return text;
}
