import { describe, expect, it } from "vitest";
import type { ProductRow, VariantRow } from "../generated/commands";
import { productColumns } from "./columns";
import {
  buildPreviewRows,
  chosenMetafieldKeys,
  clampImageCount,
  columnTypeTag,
  effectiveKeys,
  estimateCsvMb,
  parseSampleSize,
  previewCaption,
} from "./preview";
import { cutText, formatPreviewDate, formatPreviewMoney, listText, weightText } from "./previewText";

const product = (id: string, extra: Partial<ProductRow> = {}): ProductRow => ({
  id, title: "Shirt", handle: "shirt", vendor: "Acme", productType: null, status: "ACTIVE", totalInventory: 3,
  imageUrl: null, imageAlt: null, price: "10.00", currency: "USD", description: null, tags: [], category: null,
  publishedAt: null, createdAt: null, updatedAt: null, compareAtPrice: null, weight: null, weightUnit: null,
  variantsCount: 1, metafields: { "custom.material": "cotton" }, ...extra,
});
const variant = (id: string | null, extra: Partial<VariantRow> = {}): VariantRow => ({
  id, title: "S", sku: "SKU-" + id, barcode: null, price: "12.00", compareAtPrice: null, inventoryQuantity: 1,
  position: 1, taxable: true, option1Name: "Size", option1Value: "S", option2Name: null, option2Value: null,
  option3Name: null, option3Value: null, metafields: { "custom.size_note": "runs small" }, ...extra,
});

describe("preview rows", () => {
  it("gives one row per product without variants", () => {
    const rows = buildPreviewRows([product("p1", { variants: [variant("v1"), variant("v2")] })], false);
    expect(rows.map((r) => [r.id, r.parentId])).toEqual([["p1", ""]]);
    expect(rows[0].row["metafields.custom.material"]).toBe("cotton");
    expect(rows[0].row).not.toHaveProperty("metafields");
    expect(rows[0].row).not.toHaveProperty("variants");
  });

  it("merges a single variant into the product row and keeps the product id", () => {
    const [row] = buildPreviewRows([product("p1", { variants: [variant("v1")] })], true);
    expect([row.id, row.parentId, row.row.id, row.row.title, row.row.price, row.row.sku]).toEqual(["p1", "", "p1", "Shirt", "12.00", "SKU-v1"]);
    expect(row.row["variantMetafields.custom.size_note"]).toBe("runs small");
    expect(row.row["metafields.custom.material"]).toBe("cotton");
  });

  it("gives the product row and then one row per variant", () => {
    const rows = buildPreviewRows([product("p1", { variants: [variant("v1"), variant(null, { title: "M", option1Value: "M" })] })], true);
    expect(rows.map((r) => [r.id, r.parentId, r.row.option1Value ?? null])).toEqual([
      ["p1", "", null], ["v1", "p1", "S"], ["p1", "p1", "M"],
    ]);
    expect(rows[1].row.title).toBe("Shirt");
    expect(rows[1].row).not.toHaveProperty("metafields.custom.material");
    expect(rows[0].row["metafields.custom.material"]).toBe("cotton");
    expect(rows[2].row["variantMetafields.custom.size_note"]).toBe("runs small");
  });
});

describe("page values", () => {
  it.each([["0", 1], ["80", 50], ["abc", 10], ["", 10], [" 7x", 7], ["-3", 1], ["+12", 12], ["25", 25]])("sample %j", (text, n) => {
    expect(parseSampleSize(text)).toBe(n);
  });
  it.each([["12,345", "5.7"], ["10", "0.1"], ["—", "0.1"], [null, "0.1"], ["1,000,000", "460.0"]])("estimate for %j", (count, mb) => {
    expect(estimateCsvMb(count)).toBe(mb);
  });
  it("clamps image counts and lists image keys once after the choice", () => {
    expect([clampImageCount(400), clampImageCount(-2), clampImageCount(Number.NaN), clampImageCount(3)]).toEqual([250, 0, 0, 3]);
    expect(effectiveKeys(["title", "image1Src"], ["image1Src", "image1Alt"])).toEqual(["title", "image1Src", "image1Alt"]);
  });
  it("asks for the chosen metafields only, each once", () => {
    const selected = ["title", "metafields.custom.material", "variantMetafields.custom.size_note", "metafields.", "metafields.custom.material", "metafields.a.b.c"];
    expect(chosenMetafieldKeys(selected, "metafields.")).toEqual(["custom.material", "a.b.c"]);
    expect(chosenMetafieldKeys(selected, "variantMetafields.")).toEqual(["custom.size_note"]);
    expect(chosenMetafieldKeys(["title"], "metafields.")).toEqual([]);
  });
  it("counts rows and products apart", () => {
    const rows = buildPreviewRows([product("p1", { variants: [variant("v1"), variant("v2")] }), product("p2")], true);
    expect(previewCaption(rows.length, 2)).toBe("Showing 4 rows of 2 products");
    expect(previewCaption(1, 1)).toBe("Showing 1 row of 1 product");
  });
  it("tags column types", () => {
    expect(["integer", "number", "boolean", "date_time", "money", "string"].map((t) => columnTypeTag(t as never))).toEqual([
      "INT", "NUM", "BOOL", "DATETIME", "MONEY", "STRING",
    ]);
  });
});

describe("preview texts", () => {
  const render = (key: string, row: Record<string, unknown>) => productColumns.find((c) => c.key === key)!.render(row);
  it("writes money", () => {
    expect(formatPreviewMoney(undefined)).toBe("—");
    expect(formatPreviewMoney("")).toBe("—");
    expect(formatPreviewMoney("abc")).toBe("abc");
    expect(formatPreviewMoney("12.5xyz")).toBe("12.50");
    expect(formatPreviewMoney("12.5", "USD")).toBe(new Intl.NumberFormat(undefined, { style: "currency", currency: "USD" }).format(12.5));
    expect(formatPreviewMoney("3", "not a code")).toBe("3.00 not a code");
    expect(render("compareAtPrice", { compareAtPrice: "4", currency: "" })).toBe("4.00");
  });
  it("writes dates, cut texts, lists and weights", () => {
    expect(formatPreviewDate(null)).toBe("—");
    expect(formatPreviewDate("not a date")).toBe("not a date");
    expect(formatPreviewDate("2024-05-01T10:00:00Z")).toMatch(/2024/);
    expect(cutText("x".repeat(81))).toBe("x".repeat(80) + "…");
    expect(cutText("x".repeat(80))).toBe("x".repeat(80));
    expect(cutText("")).toBe("—");
    expect(listText(["a", "b"])).toBe("a, b");
    expect(listText([])).toBe("—");
    expect(weightText(2, "KILOGRAMS")).toBe("2 kg");
    expect(weightText(2, "stone")).toBe("2 stone");
    expect(weightText(2, null)).toBe("2");
    expect(weightText(null, "GRAMS")).toBe("—");
  });
  it("shows the cells of the other rules", () => {
    expect(render("inventoryTracked", { inventoryTracked: "" })).toBe("—");
    expect(render("vendor", { vendor: "" })).toBe("");
    expect(render("vendor", {})).toBe("—");
    expect(render("taxable", { taxable: false })).toBe("false");
    expect(render("totalInventory", { totalInventory: 0 })).toBe("0");
    expect(render("tags", { tags: ["x", "y"] })).toBe("x, y");
  });
});
