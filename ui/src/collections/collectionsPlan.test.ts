import { describe, expect, it } from "vitest";
import type { CollectionImportPlan, PlanPhase } from "../generated/commands";
import {
  applyLabel,
  collectionExportArgs,
  collectionPhases,
  collectGoneHandleRequests,
  collectLiveCollectionRequests,
  collectProductGids,
  collectProductHandles,
  creatingRows,
  dataColumns,
  planActs,
} from "./collectionsPlan";
import { buildCollectionMetafieldColumns, collectionHeaderLabel } from "./columns";

const H = ["handle", "products", "TYPE", "id", "COMMAND"];
const row = (products: string) => ["h", products, "COLLECTION", "", "UPDATE"];

describe("collectProductHandles", () => {
  it.each([
    ["handles across rows: split, trimmed, gids and repeats left out, first-seen order", H,
      [row("a, ,b"), row("c\tgid://shopify/Product/1,a")], ["a", "b", "c"]],
    ["line feeds and carriage returns", H, [row("x\r\ny\n\nz ")], ["x", "y", "z"]],
    ["only gids and blanks", H, [row("gid://shopify/Product/7, ,\tgid://shopify/Product/8"), row("")], []],
    ["no products header", ["handle", "TYPE", "id"], [["a,b", "COLLECTION", ""]], []],
    ["a short row counts as an empty cell", H, [["only-handle"]], []],
    ["handles are case-sensitive; a gid prefix in another case is a handle", H,
      [row("Shirt,shirt,GID://shopify/Product/1")], ["Shirt", "shirt", "GID://shopify/Product/1"]],
    ["every row whatever its TYPE or COMMAND; the first products header counts", ["products", "products", "TYPE"],
      [["p1", "ignored", "PRODUCT"], ["p2", "ignored", "COLLECTION"]], ["p1", "p2"]],
    // The planner's White_Space set: a padded handle resolves as the planner will look it up.
    ["no-break, next-line, ideographic and line-separator padding is trimmed", H,
      [row("\u00A0a\u0085,\u3000b\u2028,\u2000\u200Ac\u202F\u205F\u1680,\vd\f")], ["a", "b", "c", "d"]],
    ["a byte-order mark or a zero-width space is part of the handle", H,
      [row("\uFEFFe,f\u200B,\u180Eg")], ["\uFEFFe", "f\u200B", "\u180Eg"]],
  ])("%s", (_name, headers, rows, want) => {
    expect(collectProductHandles(headers, rows)).toEqual(want);
  });
});

describe("the store check's requests", () => {
  const HH = ["handle", "products", "TYPE", "id", "HASH", "COMMAND"];
  const G = (n: number) => "gid://shopify/Collection/" + n;
  it.each([
    ["by id with the members its row lists; by handle without an id", HH,
      [["a", "x, y", "COLLECTION", G(1), "h", ""], ["b", "", "COLLECTION", "", "", "CREATE"]],
      [{ id: G(1), handle: null, members: 2 }, { id: null, handle: "b", members: 0 }]],
    ["once each, sized by the longest member list; rows of another TYPE and rows with neither left out", HH,
      [["a", "x", "COLLECTION", G(1), "", ""], ["a2", "x,y,z", " COLLECTION ", G(1), "", "DELETE"],
        ["p", "x", "PRODUCT", G(2), "", ""], ["", "", "COLLECTION", "", "", ""], ["b", "", "COLLECTION", "", "", ""], ["b", "q", "COLLECTION", "", "", ""]],
      [{ id: G(1), handle: null, members: 3 }, { id: null, handle: "b", members: 1 }]],
    ["no products column: no member count", ["handle", "TYPE", "id"], [["a", "COLLECTION", G(1)]], [{ id: G(1), handle: null, members: null }]],
    ["no TYPE column: nothing", ["handle", "id"], [["a", G(1)]], []],
  ])("%s", (_name, headers, rows, want) => {
    expect(collectLiveCollectionRequests(headers, rows)).toEqual(want);
  });

  it("asks by handle, once, for rows whose id the store lacks (deleted, or another store's)", () => {
    const live = { columns: [], collections: [{ id: G(1), handle: "here", smart: false, cells: [], hash: "" }] };
    const rows = [
      ["here", "", "COLLECTION", G(1), "", ""],
      ["gone", "", "COLLECTION", G(2), "", ""],
      ["gone", "", "COLLECTION", G(3), "", ""],
      ["here", "", "COLLECTION", G(4), "", ""],
      ["new", "", "COLLECTION", "", "", "CREATE"],
      ["", "", "COLLECTION", G(5), "", ""],
      ["p", "", "PRODUCT", G(6), "", ""],
    ];
    expect(collectGoneHandleRequests(HH, rows, live)).toEqual([{ id: null, handle: "gone", members: null }]);
  });

  it("asks for the file's data columns in header order", () => {
    expect(dataColumns(["title", "id", "handle", "TYPE", "ORDER", "HASH", "COMMAND", "metafields.custom.a"])).toEqual([
      "title", "handle", "metafields.custom.a",
    ]);
  });
});

describe("creatingRows", () => {
  const HH = ["handle", "products", "TYPE", "id", "COMMAND"];
  const live = { columns: [], collections: [{ id: "gid://shopify/Collection/1", handle: "taken", smart: false, cells: [], hash: "" }] };
  it.each([
    ["a CREATE row with a free handle", ["new", "a", "COLLECTION", "gid://shopify/Collection/9", " create "], true],
    ["a CREATE row whose handle the store has (refused)", ["taken", "a", "COLLECTION", "", "CREATE"], false],
    ["an UPDATE row without an id and with a free handle", ["new", "a", "COLLECTION", "", ""], true],
    ["an UPDATE row without an id whose handle the store has (that collection)", ["taken", "a", "COLLECTION", "", "UPDATE"], false],
    ["an UPDATE row with an id", ["new", "a", "COLLECTION", "gid://shopify/Collection/2", "UPDATE"], false],
    ["a DELETE row", ["new", "a", "COLLECTION", "", "DELETE"], false],
    ["a row of another TYPE", ["new", "a", "PRODUCT", "", "CREATE"], false],
  ])("%s", (_name, row, creates) => {
    expect(creatingRows(HH, [row], live)).toEqual(creates ? [row] : []);
  });

  it("gives the gids of the members apart from the handles", () => {
    const rows = [["n", "a, gid://shopify/Product/1\tb,gid://shopify/Product/1", "COLLECTION", "", "CREATE"]];
    expect(collectProductHandles(HH, rows)).toEqual(["a", "b"]);
    expect(collectProductGids(HH, rows)).toEqual(["gid://shopify/Product/1"]);
    expect(collectProductGids(["handle"], rows)).toEqual([]);
  });
});

const phase = (name: string): PlanPhase => ({ mutation: `mutation ${name}`, jsonl: `{"${name}":1}`, lineCount: 1 });

function plan(parts: Partial<CollectionImportPlan>): CollectionImportPlan {
  return {
    create: null, update: null, delete: null, createCount: 0, updateCount: 0, deleteCount: 0, skippedRows: 0,
    skippedUnchangedRows: 0, refusedCollectionCount: 0, unknownMetafields: [], coercionErrors: [], refusals: [], guardWarnings: [],
    actedRowIndices: [], baseNotice: null, rewrittenCells: 0, comparedWith: [], storeOnlyRows: 0, ...parts,
  };
}

describe("collectionPhases", () => {
  it.each([
    ["all three in order", { create: phase("c"), update: phase("u"), delete: phase("d") },
      ["Create collections", "Update collections", "Delete collections"]],
    ["delete only", { delete: phase("d") }, ["Delete collections"]],
    ["create and delete", { create: phase("c"), delete: phase("d") }, ["Create collections", "Delete collections"]],
    ["update only", { update: phase("u") }, ["Update collections"]],
    ["none", {}, []],
  ])("%s", (_name, parts, labels) => {
    const phases = collectionPhases(plan(parts));
    expect(phases.map((p) => p.label)).toEqual(labels);
  });

  it("takes each phase's mutation and JSONL as planned", () => {
    expect(collectionPhases(plan({ update: phase("u") }))).toEqual([
      { mutation: "mutation u", jsonl: '{"u":1}', label: "Update collections" },
    ]);
  });
});

describe("apply", () => {
  it.each([
    [null, "Apply", false],
    [plan({ createCount: 0, updateCount: 0, skippedUnchangedRows: 4 }), "Apply 0 create · 0 update", false],
    [plan({ createCount: 1, updateCount: 2 }), "Apply 1 create · 2 update", true],
    [plan({ createCount: 0, updateCount: 0, deleteCount: 1 }), "Apply 0 create · 0 update · 1 delete", true],
    [plan({ createCount: 1234, updateCount: 0, deleteCount: 0 }), "Apply 1,234 create · 0 update", true],
  ])("%# label and whether it acts", (p, label, acts) => {
    expect(applyLabel(p)).toBe(label);
    expect(planActs(p)).toBe(acts);
  });
});

describe("collectionExportArgs", () => {
  it("sends an empty column list and an empty filter as they are, columns in selection order", () => {
    expect(collectionExportArgs("d", "t", { includeRowHash: false, columns: [], collectionType: "both", filterQuery: "" })).toEqual({
      domain: "d", token: "t", includeRowHash: false, columns: [], collectionType: "both", filterQuery: "",
    });
    expect(
      collectionExportArgs("d", "t", {
        includeRowHash: true, columns: ["title", "handle"], collectionType: "smart", filterQuery: "published_at:>2024-05-01",
      }),
    ).toEqual({
      domain: "d", token: "t", includeRowHash: true, columns: ["title", "handle"], collectionType: "smart",
      filterQuery: "published_at:>2024-05-01",
    });
  });
});

describe("columns", () => {
  it("metafield columns keep the definition's case and take its name as label", () => {
    const cols = buildCollectionMetafieldColumns([
      { id: "1", namespace: "Custom", key: "Banner_Text", name: "Banner", description: null, type: "single_line_text_field" },
    ]);
    expect(cols.map((c) => [c.key, c.label, c.group, c.type])).toEqual([["metafields.Custom.Banner_Text", "Banner", "Metafields", "string"]]);
  });

  it.each([
    ["handle", "Handle"],
    ["descriptionHtml", "Description"],
    ["products", "Products (GIDs)"],
    ["metafields.custom.banner", "metafields.custom.banner"],
    ["COMMAND", "COMMAND"],
  ])("header %s shows as %s", (header, label) => {
    expect(collectionHeaderLabel(header)).toBe(label);
  });
});
