import { describe, expect, it } from "vitest";
import type { PlanPhase } from "../generated/commands";
import { plan } from "./testPlan";
import {
  applyLabel,
  collectCategoryNames,
  collectLiveProductRequests,
  collectProductHandles,
  collectOrphanVariantDeletes,
  importPhases,
  isActionable,
  isWritableImportColumn,
  nothingToImportMessage,
} from "./importPlan";

const phase = (mutation: string): PlanPhase => ({ mutation, jsonl: `{"${mutation}":1}`, lineCount: 1 });

describe("isWritableImportColumn", () => {
  const cases: (readonly [string, boolean])[] = [
    ...["TYPE", "ORDER", "id", "HASH", "COMMAND", "variantsCount"].map((h) => [h, true] as const),
    ["metafields.custom.material", true],
    ["variantMetafields.custom.size", true],
    ["metafields", false],
    ...["title", "handle", "vendor", "productType", "status", "tags", "description", "category"].map((h) => [h, true] as const),
    ...["sku", "barcode", "taxable", "price", "compareAtPrice", "cost", "weight", "weightUnit", "inventoryTracked"].map((h) => [h, true] as const),
    ["option1Name", true],
    ["option4Value", true],
    ["option10Name", false],
    ["optionName", false],
    ["_option2_name", true],
    ["_option2_Name", false],
    ["image1Src", true],
    ["image10Alt", true],
    ["imageSrc", false],
    ["image1Width", false],
    ...["totalInventory", "currency", "createdAt", "updatedAt", "publishedAt", "inventoryQuantity", "position"].map((h) => [h, false] as const),
    ["ID", false],
    [" id", false],
    ["Title", false],
  ];
  it.each(cases)("%j → %s", (header, writable) => {
    expect(isWritableImportColumn(header)).toBe(writable);
  });
});

describe("collectOrphanVariantDeletes", () => {
  const H = ["title", "TYPE", "id", "COMMAND"];
  const v = (id: string, command: string) => ["", "PRODUCT_VARIANT", id, command];
  const V1 = "gid://shopify/ProductVariant/1";
  const V2 = "gid://shopify/ProductVariant/2";
  it.each([
    ["a delete before any product, command in any case and padded", H, [v(` ${V1} `, " delete "), ["Shirt", "PRODUCT", "gid://shopify/Product/9", ""]], [V1]],
    ["the same row after a product row", H, [["Shirt", "PRODUCT", "", ""], v(V1, "DELETE")], []],
    ["the flag is never cleared", H, [["", "PRODUCT", "", ""], ["", "COLLECTION", "", ""], v(V1, "DELETE")], []],
    ["other commands and other ids", H, [v(V1, "UPDATE"), v("gid://shopify/Product/1", "DELETE"), v("", "DELETE")], []],
    ["duplicates kept in file order", H, [v(V2, "DELETE"), v(V1, "DELETE"), v(V2, "DELETE")], [V2, V1, V2]],
    ["TYPE compared with case", H, [["", "product_variant", V1, "DELETE"]], []],
    ["TYPE cell trimmed", H, [["", " PRODUCT_VARIANT ", V1, "DELETE"]], [V1]],
    ["no COMMAND column", ["TYPE", "id"], [["PRODUCT_VARIANT", V1]], []],
    ["no TYPE column", ["id", "COMMAND"], [[V1, "DELETE"]], []],
    ["no id column", ["TYPE", "COMMAND"], [["PRODUCT_VARIANT", "DELETE"]], []],
    ["short rows", H, [["", "PRODUCT_VARIANT", V1]], []],
    ["first of repeated headers", ["TYPE", "id", "COMMAND", "COMMAND"], [["PRODUCT_VARIANT", V1, "DELETE", "UPDATE"]], [V1]],
  ])("%s", (_, headers, rows, expected) => {
    expect(collectOrphanVariantDeletes(headers, rows)).toEqual(expected);
  });
});

describe("collectCategoryNames", () => {
  it.each([
    ["no category column", ["title"], [["a"]], []],
    ["only empty cells", ["category"], [[""], ["  "], []], []],
    ["ten rows of one category", ["category"], Array.from({ length: 10 }, () => [" Apparel > Shirts "]), ["Apparel > Shirts"]],
    ["first sight order, first column", ["category", "category"], [["B", "X"], ["A", "Y"], ["B", "Z"]], ["B", "A"]],
    // The planner's White_Space set: a name is looked up as the planner will read it.
    ["no-break and next-line padding trimmed, a byte-order mark kept", ["category"],
      [["\u00A0Apparel\u0085"], ["\uFEFFApparel"]], ["Apparel", "\uFEFFApparel"]],
  ])("%s", (_, headers, rows, expected) => {
    expect(collectCategoryNames(headers, rows)).toEqual(expected);
  });
});

describe("collectProductHandles", () => {
  const H = ["title", "handle", "TYPE", "id", "COMMAND"];
  it.each([
    ["product rows without a Product gid, whatever their command, trimmed, first sight order, once each", H,
      [["A", " tee ", "PRODUCT", "", "create"], ["B", "cap", "PRODUCT", "gid://shopify/Product/1", "UPDATE"],
        ["", "mug", "PRODUCT_VARIANT", "", "CREATE"], ["C", "tee", " PRODUCT ", "", "CREATE"], ["D", "hat", "PRODUCT", "", ""],
        ["E", "bag", "PRODUCT", "gid://shopify/ProductVariant/3", "UPDATE"], ["F", "box", "PRODUCT", "", "DELETE"]],
      ["tee", "hat", "bag", "box"]],
    ["blank handles and short rows", H, [["A", "\u3000", "PRODUCT", "", "CREATE"], ["A", "x", "PRODUCT"]], ["x"]],
    ["without a handle column", ["title", "TYPE", "COMMAND"], [["A", "PRODUCT", "CREATE"]], []],
  ])("%s", (_, headers, rows, expected) => {
    expect(collectProductHandles(headers, rows)).toEqual(expected);
  });
});

describe("collectLiveProductRequests", () => {
  const H = ["handle", "variantsCount", "TYPE", "id"];
  const P = (n: number) => `gid://shopify/Product/${n}`;
  it.each([
    ["a product gid or a resolved handle (the first resolution); variants where the group has variant rows; the recorded count", H,
      [["", "", "PRODUCT_VARIANT", "gid://shopify/ProductVariant/9"], ["a", "2", "PRODUCT", P(1)], ["", "", "PRODUCT_VARIANT", ""],
        ["", "", "junk", ""], ["", "", "PRODUCT_VARIANT", ""], ["mug", "+1", "PRODUCT", ""], ["lamp", "1", "PRODUCT", ""],
        ["", "", "PRODUCT_VARIANT", ""], ["hat", "x", "PRODUCT", P(3)]],
      [{ handle: "mug", gid: P(2) }, { handle: "lamp", gid: null }, { handle: "mug", gid: P(8) }],
      [{ id: P(1), variants: true, variantsCount: 2 }, { id: P(2), variants: false, variantsCount: 1 },
        { id: P(3), variants: false, variantsCount: null }]],
    ["a product named twice is asked once, with variants when either group has them", H,
      [["a", "1", "PRODUCT", P(1)], ["mug", "4", "PRODUCT", ""], ["", "", "PRODUCT_VARIANT", ""]],
      [{ handle: "mug", gid: P(1) }],
      [{ id: P(1), variants: true, variantsCount: 4 }]],
    ["a count a product cannot have sizes nothing", H,
      [["a", "0", "PRODUCT", P(1)], ["b", "2049", "PRODUCT", P(2)], ["c", "2048", "PRODUCT", P(3)],
        ["d", "99999999999999999999", "PRODUCT", P(4)]], [],
      [{ id: P(1), variants: false, variantsCount: null }, { id: P(2), variants: false, variantsCount: null },
        { id: P(3), variants: false, variantsCount: 2048 }, { id: P(4), variants: false, variantsCount: null }]],
    ["without a variantsCount column", ["handle", "TYPE", "id"], [["a", "PRODUCT", P(5)]], [],
      [{ id: P(5), variants: false, variantsCount: null }]],
    ["without a TYPE column", ["handle", "id"], [["a", P(5)]], [], []],
  ])("%s", (_, headers, rows, handles, expected) => {
    expect(collectLiveProductRequests(headers, rows, handles)).toEqual(expected);
  });
});

describe("the phase chain", () => {
  it.each([
    ["nothing", plan(), []],
    ["only product deletes", plan({ delete: phase("productDelete") }), ["Delete products"]],
    [
      "all four, in running order",
      plan({ variantDelete: phase("v"), delete: phase("d"), metafields: phase("m"), upsert: phase("u") }),
      ["Upsert products", "Set metafields", "Delete products", "Delete variants"],
    ],
    ["metafields and variant deletes", plan({ variantDelete: phase("v"), metafields: phase("m") }), ["Set metafields", "Delete variants"]],
  ])("%s", (_, p, labels) => {
    const phases = importPhases(p);
    expect(phases.map((x) => x.label)).toEqual(labels);
    for (const x of phases) expect(x.jsonl).toBe(`{"${x.mutation}":1}`);
  });

  it("says why there is nothing to apply", () => {
    expect(nothingToImportMessage(plan({ skippedUnchangedRows: 3 }))).toBe(
      "All 3 groups matched their HASH — nothing to import. Edit a row to re-push values.",
    );
    expect(nothingToImportMessage(plan({ skippedUnchangedRows: 1 }))).toBe(
      "1 group matched its HASH — nothing to import. Edit a row to re-push values.",
    );
    expect(nothingToImportMessage(plan())).toBe("No usable rows in the CSV (every row was skipped or had no writable changes).");
  });

  it.each([
    [plan(), false],
    [plan({ metafieldsCount: 4 }), false],
    [plan({ upsertProductCount: 1 }), true],
    [plan({ deleteProductCount: 1 }), true],
    [plan({ variantDeleteCount: 1 }), true],
  ])("actionable %#", (p, yes) => {
    expect(isActionable(p)).toBe(yes);
  });
});

describe("the Apply label", () => {
  it.each([
    [null, "Apply"],
    [plan(), "Apply 0 upserts"],
    [plan({ upsertProductCount: 1 }), "Apply 1 upsert"],
    [plan({ upsertProductCount: 1200, metafieldsCount: 1 }), "Apply 1,200 upserts · 1 metafield"],
    [
      plan({ upsertProductCount: 2, metafieldsCount: 3, deleteProductCount: 1, variantDeleteCount: 2 }),
      "Apply 2 upserts · 3 metafields · 1 delete · 2 del. variants",
    ],
    [plan({ deleteProductCount: 2, variantDeleteCount: 1 }), "Apply 0 upserts · 2 deletes · 1 del. variant"],
  ])("%#: %s", (p, label) => {
    expect(applyLabel(p)).toBe(label);
  });
});
