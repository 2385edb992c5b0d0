// The export page's worked-out values: the dry-run sample, the preview rows
// and the size estimate.
import type { ProductRow, VariantRow } from "../generated/commands";
import type { ColumnType } from "./columns";
import type { PreviewRow } from "./previewText";
import { counted, nounFor } from "../lib/numbers";

export interface PreviewTableRow {
  row: PreviewRow;
  id: string;
  parentId: string;
}

export const MAX_SAMPLE = 50;

// Read like parseInt: leading blanks and a sign, digits up to the first other
// character; nothing readable gives 10.
export function parseSampleSize(text: string): number {
  const n = Number.parseInt(text, 10);
  if (Number.isNaN(n)) return 10;
  return Math.min(MAX_SAMPLE, Math.max(1, n));
}

export function clampImageCount(n: number): number {
  if (!Number.isFinite(n)) return 0;
  return Math.min(250, Math.max(0, Math.trunc(n)));
}

export function estimateCsvMb(productCount: string | null | undefined): string {
  const n = Number.parseInt(String(productCount ?? "").replace(/,/g, ""), 10);
  const count = Number.isNaN(n) ? 0 : n;
  return Math.max(0.1, (count * 0.46) / 1000).toFixed(1);
}

export function flattenPreviewProduct(p: ProductRow): PreviewRow {
  const { metafields, variants: _variants, ...rest } = p;
  const out: PreviewRow = { ...rest };
  for (const [name, value] of Object.entries(metafields ?? {})) out["metafields." + name] = value;
  return out;
}

function mergeVariant(base: PreviewRow, v: VariantRow): PreviewRow {
  const { title: _title, metafields, ...rest } = v;
  const out: PreviewRow = { ...base, ...rest };
  for (const [name, value] of Object.entries(metafields ?? {})) out["variantMetafields." + name] = value;
  return out;
}

export function buildPreviewRows(products: readonly ProductRow[], includeVariants: boolean): PreviewTableRow[] {
  const rows: PreviewTableRow[] = [];
  for (const p of products) {
    const flat = flattenPreviewProduct(p);
    const variants = includeVariants ? (p.variants ?? []) : [];
    if (variants.length <= 1) {
      const row = variants.length === 1 ? mergeVariant(flat, variants[0]) : flat;
      rows.push({ row: { ...row, id: p.id }, id: p.id, parentId: "" });
      continue;
    }
    rows.push({ row: flat, id: p.id, parentId: "" });
    const productOnly: PreviewRow = {};
    for (const [k, v] of Object.entries(flat)) if (!k.startsWith("metafields.")) productOnly[k] = v;
    for (const v of variants) {
      const id = v.id ?? p.id;
      rows.push({ row: { ...mergeVariant(productOnly, v), id }, id, parentId: p.id });
    }
  }
  return rows;
}

export function columnTypeTag(type: ColumnType): string {
  const tag = type === "integer" ? "int" : type === "number" ? "num" : type === "boolean" ? "bool" : type === "date_time" ? "datetime" : type;
  return tag.toUpperCase();
}

// The "namespace.key" of the chosen metafield columns under a prefix, each
// once: the preview asks the store for these metafields and no others.
export function chosenMetafieldKeys(selected: readonly string[], prefix: string): string[] {
  const keys = selected.filter((k) => k.startsWith(prefix) && k.length > prefix.length).map((k) => k.slice(prefix.length));
  return [...new Set(keys)];
}

// "Showing 9 rows of 6 products": the table's rows, and the products they come from.
export function previewCaption(rows: number, products: number): string {
  return `Showing ${counted(rows, "row")} of ${counted(products, "product")}`;
}

// The total beside the preview: the products its filter matches, or the
// whole catalogue's without a filter; the store's own count when the
// filter's could not be read.
export function previewTotalText(filtered: boolean, matching: number | null, storeProducts: string): string {
  if (matching === null)
    return `Catalog total: ${storeProducts} ${nounFor(storeProducts, "product")} (the count under this filter could not be read) · est. CSV ≈ ${estimateCsvMb(storeProducts)} MB`;
  const size = ` · est. CSV ≈ ${estimateCsvMb(String(matching))} MB`;
  return `${filtered ? "Under this filter" : "Catalog total"}: ${counted(matching, "product")}${size}`;
}

// The chosen keys, then the image keys, each once.
export function effectiveKeys(selected: readonly string[], imageKeys: readonly string[]): string[] {
  return [...new Set([...selected, ...imageKeys])];
}
