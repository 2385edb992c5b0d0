// The products file's passes over its rows: what the store is asked before
// a plan. Plain functions of the rows, run by the page's worker where the
// file's rows are kept.
import type { HandleResolution, LiveProductRequest } from "../generated/commands";
import { trimWhiteSpace } from "../lib/whiteSpace";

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
