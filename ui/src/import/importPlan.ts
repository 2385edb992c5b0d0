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
import type { FollowupImportOp } from "../stores/watch";
import { grouped, plural, readWithProgress, type Reading } from "../importing";
import { trimWhiteSpace } from "../lib/whiteSpace";
import { counted } from "../lib/numbers";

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

// A row's cell trimmed as the planner trims it; a missing cell is empty.
const cellAt = (row: readonly string[], col: number) => (col < 0 ? "" : trimWhiteSpace(row[col] ?? ""));

// Distinct trimmed names of the first `category` column, in order of first sight.
export function collectCategoryNames(headers: readonly string[], rows: readonly string[][]): string[] {
  const col = headers.indexOf("category");
  if (col < 0) return [];
  const names = new Set<string>();
  for (const row of rows) {
    const name = cellAt(row, col);
    if (name !== "") names.add(name);
  }
  return [...names];
}

const PRODUCT_GID = "gid://shopify/Product/";

// Distinct handles of the product rows without a Product gid, in order of
// first sight: such a row whose handle the store already has is that
// product (and a CREATE of it is refused). `looked` picks other rows by
// their id cell.
export function collectProductHandles(
  headers: readonly string[],
  rows: readonly string[][],
  looked: (id: string) => boolean = (id) => !id.startsWith(PRODUCT_GID),
): string[] {
  const typeCol = headers.indexOf("TYPE");
  const idCol = headers.indexOf("id");
  const handleCol = headers.indexOf("handle");
  if (typeCol < 0 || handleCol < 0) return [];
  const handles = new Set<string>();
  for (const row of rows) {
    if (cellAt(row, typeCol) !== "PRODUCT" || !looked(cellAt(row, idCol))) continue;
    const handle = cellAt(row, handleCol);
    if (handle !== "") handles.add(handle);
  }
  return [...handles];
}

// The count the export recorded: an optional "+" and digits; anything else none.
// A product has 1 to 2,048 variants; the store check refuses any other
// count, so a cell outside that range sizes nothing (the planner names it).
const MAX_VARIANTS = 2048;

function recordedCount(cell: string): number | null {
  if (!/^\+?[0-9]+$/.test(cell)) return null;
  const n = Number(cell.replace(/^\+/, ""));
  return n >= 1 && n <= MAX_VARIANTS ? n : null;
}

// The products whose current state the store is asked for before planning:
// each product row that names a Product gid or whose handle resolved to
// one, once per product; its variants when its group has variant rows, and
// the count its `variantsCount` cell records (which sizes the requests). A
// row whose gid is among `gone` (the store does not have it) stands for the
// product of its handle instead.
export function collectLiveProductRequests(
  headers: readonly string[],
  rows: readonly string[][],
  handleProducts: readonly HandleResolution[],
  gone: ReadonlySet<string> = new Set(),
): LiveProductRequest[] {
  const typeCol = headers.indexOf("TYPE");
  const idCol = headers.indexOf("id");
  const handleCol = headers.indexOf("handle");
  const countCol = headers.indexOf("variantsCount");
  if (typeCol < 0) return [];
  const byHandle = new Map<string, string>();
  for (const r of handleProducts) if (r.gid != null && !byHandle.has(r.handle)) byHandle.set(r.handle, r.gid);
  const out: LiveProductRequest[] = [];
  const seen = new Map<string, LiveProductRequest>();
  let current: LiveProductRequest | null = null;
  for (const row of rows) {
    const type = cellAt(row, typeCol);
    if (type === "PRODUCT_VARIANT") {
      if (current) current.variants = true;
      continue;
    }
    if (type !== "PRODUCT") continue;
    const own = cellAt(row, idCol);
    const id = own.startsWith(PRODUCT_GID) && !gone.has(own) ? own : byHandle.get(cellAt(row, handleCol));
    if (!id) {
      current = null;
      continue;
    }
    const count = countCol < 0 ? null : recordedCount(cellAt(row, countCol));
    const known = seen.get(id);
    if (known) {
      if (count != null && (known.variantsCount == null || count > known.variantsCount)) known.variantsCount = count;
      current = known;
      continue;
    }
    current = { id, variants: false, variantsCount: count };
    seen.set(id, current);
    out.push(current);
  }
  return out;
}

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
// Each read tells `show` how far it has got. Undefined once `current` says
// a newer build has begun.
export async function readStoreState(
  store: { domain: string; token: string },
  headers: string[],
  rows: string[][],
  current: () => boolean,
  show: (r: Reading) => void = () => {},
): Promise<StoreState | undefined> {
  const { domain, token } = store;
  const lookHandles = async (handles: string[]): Promise<HandleResolution[]> =>
    handles.length > 0
      ? readWithProgress("handles", handles.length, (progressId) => resolveProductHandles({ domain, token, handles, progressId }), show)
      : [];
  // The store's current cells of the file's own columns: each row is compared
  // with them, beside its kept export, with or without a HASH column.
  const columns = dataColumns(headers);
  const readProducts = async (products: LiveProductRequest[]): Promise<LiveProduct[]> =>
    products.length > 0
      ? readWithProgress("products", products.length, (progressId) => readLiveProducts({ domain, token, products, columns, progressId }), show)
      : [];
  let handleProducts = await lookHandles(collectProductHandles(headers, rows));
  if (!current()) return undefined;
  const products = collectLiveProductRequests(headers, rows, handleProducts);
  let liveProducts = await readProducts(products);
  if (!current()) return undefined;
  const found = new Set(liveProducts.map((p) => p.id));
  const gone = new Set(products.map((p) => p.id).filter((id) => !found.has(id)));
  const goneHandles = collectProductHandles(headers, rows, (id) => gone.has(id)).filter(
    (h) => !handleProducts.some((r) => r.handle === h),
  );
  if (goneHandles.length === 0) return { handleProducts, liveProducts };
  handleProducts = [...handleProducts, ...(await lookHandles(goneHandles))];
  if (!current()) return undefined;
  const more = collectLiveProductRequests(headers, rows, handleProducts, gone).filter((p) => !found.has(p.id) && !gone.has(p.id));
  liveProducts = [...liveProducts, ...(await readProducts(more))];
  if (!current()) return undefined;
  return { handleProducts, liveProducts };
}

// Variant DELETE rows before the first product row: the planner can only
// place them once their products are looked up. Later variant rows belong
// to the product row above them.
export function collectOrphanVariantDeletes(headers: readonly string[], rows: readonly string[][]): string[] {
  const typeCol = headers.indexOf("TYPE");
  const idCol = headers.indexOf("id");
  const commandCol = headers.indexOf("COMMAND");
  if (typeCol < 0 || idCol < 0) return [];
  const out: string[] = [];
  let seenProduct = false;
  for (const row of rows) {
    const type = cellAt(row, typeCol);
    if (type === "PRODUCT") {
      seenProduct = true;
    } else if (type === "PRODUCT_VARIANT" && !seenProduct) {
      const command = cellAt(row, commandCol).toUpperCase();
      const id = cellAt(row, idCol);
      if (command === "DELETE" && id.startsWith("gid://shopify/ProductVariant/")) out.push(id);
    }
  }
  return out;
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
