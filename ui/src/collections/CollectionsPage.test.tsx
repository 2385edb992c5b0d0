import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { forgetOpenStores } from "../shell/store";
import type { CollectionImportPlan, PlanPhase } from "../generated/commands";
import { FakeShell, op } from "../test/fakeShell";
import { pageStore, renderAt, setUpPageTests } from "../test/pageTest";
import { csvFile } from "../importing/testCsv";
import CollectionsPage from "./CollectionsPage";

setUpPageTests();

const store = pageStore({ products: "3", variants: "5" });
const fetchBulkOperations = vi.fn(async () => {});
const queueFollowupImports = vi.fn();
vi.mock("../stores", () => ({
  useCurrentStore: () => store,
  useStore: () => ({ fetchBulkOperations, queueFollowupImports, pendingImports: [], phaseNotices: [], jobs: [], listings: 0 }),
}));

const phase = (name: string): PlanPhase => ({ mutation: `mutation ${name}`, jsonl: `{"${name}":1}`, lineCount: 1 });
function plan(parts: Partial<CollectionImportPlan> = {}): CollectionImportPlan {
  return {
    create: null, update: null, delete: null, createCount: 0, updateCount: 0, deleteCount: 0, skippedRows: 0,
    skippedUnchangedRows: 0, refusedCollectionCount: 0, unknownMetafields: [], coercionErrors: [], refusals: [], guardWarnings: [],
    actedRowIndices: [], baseNotice: null, rewrittenCells: 0, comparedWith: [], storeOnlyRows: 0, ...parts,
  };
}

let shell: FakeShell;
beforeEach(() => {
  forgetOpenStores();
  fetchBulkOperations.mockClear();
  queueFollowupImports.mockClear();
  shell = new FakeShell()
    .on("get_collection_metafield_definitions", () => [
      { id: "1", namespace: "custom", key: "banner", name: "Banner", description: null, type: "single_line_text_field" },
    ])
    .on("get_product_metafield_definitions", () => [])
    .on("get_variant_metafield_definitions", () => [])
    .on("list_metaobject_definitions", () => [])
    .on("phase_store_cells", () => ({ lines: [{ target: "gid://shopify/Collection/1", label: "summer", variants: false, cells: [] }], unread: [] }))
    .on("start_bulk_collection_export", () => op(1, "Created"))
    .on("resolve_product_handles", (a) => (a.handles as string[]).map((h) => ({ handle: h, gid: "gid://shopify/Product/" + h.length })))
    .on("read_live_collections", (a) => ({ columns: a.columns, collections: [] }))
    .on("read_live_products", (a) => (a.products as { id: string }[]).map((p) => ({ id: p.id, handle: "h", title: "T", variants: null })))
    .on("build_collection_import_plan", () => plan())
    .on("start_bulk_import", () => op(9, "Created", { type: "Import" }))
    .install();
});
const renderPage = () => renderAt("/collections", <CollectionsPage />);

const exportButton = () => screen.getByTestId("export") as HTMLButtonElement;
// The export waits for the collection metafield definitions.
const exportWhenReady = async () => {
  await waitFor(() => expect(exportButton().disabled).toBe(false));
  fireEvent.click(exportButton());
};

// A command's arguments, without the progress id a store read reports under (a fresh text each time).
const args = (cmd: string) =>
  shell.calls
    .filter(([c]) => c === cmd)
    .map(([, a]) => {
      const { progressId, ...rest } = a;
      if (cmd.startsWith("read_") || cmd.startsWith("resolve_")) expect(typeof progressId).toBe("string");
      return rest;
    });


async function loadCsv(text: string) {
  fireEvent.change(screen.getByTestId("csv-input"), { target: { files: [csvFile(text)] } });
  await screen.findByTestId("file-bar");
}

const HEADER = "handle,title,products,TYPE,ORDER,id,HASH,COMMAND";

describe("export", () => {
  it("sends the defaults, the type and the empty filter, then moves to the history", async () => {
    renderPage();
    expect(screen.getByTestId("membership-note")).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: "Smart only" }));
    expect(screen.queryByTestId("membership-note")).toBeNull();
    expect(screen.queryByTestId("search-text")).toBeNull();
    await exportWhenReady();
    await screen.findByRole("heading", { name: "History" });
    expect(args("start_bulk_collection_export")).toEqual([
      {
        domain: store.domain, token: store.token, includeRowHash: true,
        columns: ["handle", "title", "descriptionHtml", "type", "sortOrder", "templateSuffix", "rules", "products"],
        collectionType: "smart", filterQuery: "",
      },
    ]);
    expect(fetchBulkOperations).toHaveBeenCalledTimes(1);
  });

  it("shows a failed start and stays", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.on("start_bulk_collection_export", () => {
      throw "Collection export rejected: busy";
    });
    renderPage();
    await exportWhenReady();
    expect((await screen.findByTestId("export-error")).textContent).toBe("Collection export rejected: busy");
    expect(log).toHaveBeenCalledWith("[CollectionsPage] startCollectionExport failed:", "Collection export rejected: busy");
    expect(screen.getByTestId("export").textContent).toBe("Export to CSV");
  });

  it("keeps the export button disabled while the metafield definitions load, so a chosen metafield column is sent", async () => {
    shell.hold("get_collection_metafield_definitions");
    renderPage();
    expect(screen.getByTestId("metafield-hint").textContent).toBe("Loading metafield definitions…");
    fireEvent.click(exportButton());
    expect(exportButton().disabled).toBe(true);
    await act(async () => shell.release("get_collection_metafield_definitions"));
    fireEvent.click(screen.getByTestId("column-picker"));
    fireEvent.click(await screen.findByText("Banner"));
    await exportWhenReady();
    await screen.findByRole("heading", { name: "History" });
    expect(args("start_bulk_collection_export").map((a) => (a.columns as string[]).at(-1))).toEqual(["metafields.custom.banner"]);
  });

  it("counts the collection metafield columns, or says why there are none", async () => {
    renderPage();
    await waitFor(() => expect(screen.getByTestId("column-picker").textContent).toBe("8 of 13 columns"));
    expect(screen.queryByTestId("metafield-hint")).toBeNull();
    cleanup();
    shell.on("get_collection_metafield_definitions", () => {
      throw "HTTP 500";
    });
    renderPage();
    await waitFor(() => expect(screen.getByTestId("metafield-hint").textContent).toBe("Couldn't load metafield definitions"));
  });
});

describe("import", () => {
  it("asks which stores' kept exports hold the file's rows and says another store's before planning", async () => {
    shell
      .on("find_kept_rows", () => ({ rows: 1, here: 0, others: [{ store: "other-store.myshopify.com", rows: 1 }] }))
      .on("build_collection_import_plan", () => plan({ update: phase("u"), updateCount: 1, actedRowIndices: [0] }))
      .hold("read_live_collections");
    renderPage();
    await loadCsv(`${HEADER}\nsummer,Summer,a,COLLECTION,1,gid://shopify/Collection/1,0123456789abcdef,UPDATE\n`);
    await waitFor(() =>
      expect(screen.getByTestId("base-line").textContent).toBe(
        "This file was exported from other-store.myshopify.com. Its rows are compared with that export: only the cells edited in them are written, to this store's collections of the same handle, and none of them counts as unchanged.",
      ),
    );
    expect(args("find_kept_rows")).toEqual([{ domain: store.domain, kind: "collections", ids: ["gid://shopify/Collection/1"] }]);
    // The store lacks the id: its handle is read next, unheld.
    shell.holding.delete("read_live_collections");
    shell.release("read_live_collections", { columns: [], collections: [] });
    await waitFor(() => expect(args("build_collection_import_plan")).toHaveLength(1));
    expect(args("read_live_collections").at(-1)).toMatchObject({ collections: [{ handle: "summer" }] });
    expect(args("build_collection_import_plan")[0]).toMatchObject({ domain: store.domain, sendRewritten: false });
  });

  it("names the cells a spreadsheet could have rewritten and plans again sending them when asked", async () => {
    shell.on("build_collection_import_plan", (a) =>
      a.sendRewritten ? plan({ update: phase("u"), updateCount: 1, actedRowIndices: [0], rewrittenCells: 1 }) : plan({ rewrittenCells: 1, skippedUnchangedRows: 1 }),
    );
    renderPage();
    await loadCsv(`${HEADER}\nsummer,0012,a,COLLECTION,1,gid://shopify/Collection/1,,UPDATE\n`);
    await waitFor(() => expect(screen.getByTestId("send-rewritten")).toBeTruthy());
    fireEvent.click(screen.getByTestId("send-rewritten-box"));
    await waitFor(() => expect(args("build_collection_import_plan").at(-1)).toMatchObject({ sendRewritten: true }));
    await waitFor(() => expect(screen.getByTestId("send-rewritten-box").getAttribute("aria-checked")).toBe("true"));
  });

  it("reads the store's collections, resolves only new collections' members in one call, plans, and starts create before queueing delete", async () => {
    shell.on("build_collection_import_plan", () =>
      plan({ create: phase("c"), delete: phase("d"), createCount: 1, deleteCount: 2, actedRowIndices: [1, 0] }),
    );
    const live = {
      columns: ["handle", "title", "products"],
      collections: [{ id: "gid://shopify/Collection/1", handle: "summer", smart: false, cells: ["summer", "Summer", "a,b"], hash: "x" }],
    };
    shell.on("read_live_collections", () => live);
    renderPage();
    await loadCsv(
      `${HEADER}\nsummer,Summer,"a, ,b",COLLECTION,1,gid://shopify/Collection/1,x,UPDATE\n\nnew,New,"c\tgid://shopify/Product/5,a",COLLECTION,2,,,CREATE\n`,
    );
    const apply = await screen.findByTestId("apply");
    await waitFor(() => expect(apply.textContent).toBe("Apply 1 create · 0 update · 2 delete"));
    expect(args("read_live_collections")).toEqual([
      {
        domain: store.domain, token: store.token, columns: ["handle", "title", "products"],
        collections: [
          { id: "gid://shopify/Collection/1", handle: null, members: 2 },
          { id: null, handle: "new", members: 3 },
        ],
      },
    ]);
    // The existing collection's members are never sent: only the new one's are looked up.
    expect(args("resolve_product_handles")).toEqual([{ domain: store.domain, token: store.token, handles: ["c", "a"] }]);
    expect(args("read_live_products")).toEqual([
      {
        domain: store.domain, token: store.token, products: [{ id: "gid://shopify/Product/5", variants: false, variantsCount: null }],
        columns: null,
      },
    ]);
    const built = args("build_collection_import_plan").at(-1)!;
    expect(built.productHandles).toEqual([
      { handle: "c", gid: "gid://shopify/Product/1" },
      { handle: "a", gid: "gid://shopify/Product/1" },
    ]);
    expect(built.liveCollections).toEqual(live);
    expect(built.memberProducts).toEqual(["gid://shopify/Product/5"]);
    expect((built.rows as string[][]).length).toBe(2);
    // The blank line is a row of the merchant's spreadsheet.
    expect(built.rowNumbers).toEqual([2, 4]);
    expect((built.collectionMetafieldDefs as unknown[]).length).toBe(1);
    expect(screen.getByTestId("file-summary").textContent).toMatch(/^2 rows · 8 columns · 0\.\d KB$/);
    expect(screen.getByTestId("deletion-alert").textContent).toBe(
      "2 collections marked COMMAND=DELETE will be permanently deleted via a bulk op that runs after the create/update phases complete. This can't be undone.",
    );
    // The acted rows in the plan's order, under the columns' labels.
    const table = screen.getByTestId("preview-table");
    expect(within(table).getAllByRole("columnheader").map((h) => h.textContent).slice(0, 3)).toEqual(["Handle", "Title", "Products (GIDs)"]);
    expect(within(table).getAllByTestId("preview-row").map((r) => r.firstChild?.textContent)).toEqual(["new", "summer"]);

    fireEvent.click(apply);
    await screen.findByRole("heading", { name: "History" });
    expect(args("start_bulk_import")).toEqual([
      {
        domain: store.domain, token: store.token, mutationString: "mutation c", jsonlContent: '{"c":1}',
        meta: { kind: "collections_import", label: "Create collections" },
      },
    ]);
    // The delete carries the store's cells of what it removes, from the plan's own read.
    const lines = [{ target: "gid://shopify/Collection/1", label: "summer", variants: false, cells: [] }];
    expect(queueFollowupImports).toHaveBeenCalledWith(
      op(9, "Created").id,
      [{ mutation: "mutation d", jsonl: '{"d":1}', label: "Delete collections", base: { kind: "collections", columns: live.columns, lines } }],
      "collections_import",
      "Create collections",
    );
    expect(args("phase_store_cells")).toEqual([{ kind: "collections", jsonl: '{"d":1}', columns: live.columns, products: null, collections: live }]);
    expect(fetchBulkOperations).toHaveBeenCalledTimes(1);
  });

  it("a delete-only plan starts at once and queues nothing", async () => {
    shell.on("build_collection_import_plan", () => plan({ delete: phase("d"), deleteCount: 1 }));
    renderPage();
    await loadCsv(`${HEADER}\nold,Old,,COLLECTION,1,gid://shopify/Collection/3,,DELETE\n`);
    const apply = await screen.findByTestId("apply");
    await waitFor(() => expect(apply.hasAttribute("disabled")).toBe(false));
    fireEvent.click(apply);
    await screen.findByRole("heading", { name: "History" });
    expect(args("start_bulk_import").map((a) => (a.meta as { label: string }).label)).toEqual(["Delete collections"]);
    expect(queueFollowupImports).not.toHaveBeenCalled();
  });

  it.each([
    ["no products header", "handle,TYPE,id,COMMAND\nx,COLLECTION,,CREATE\n"],
    ["only gids and blanks", `${HEADER}\nx,X,"gid://shopify/Product/1, ",COLLECTION,1,,,CREATE\n`],
  ])("%s: no handle lookup, an empty resolution list", async (_name, text) => {
    renderPage();
    await loadCsv(text);
    await waitFor(() => expect(shell.count("build_collection_import_plan")).toBeGreaterThan(0));
    expect(shell.count("resolve_product_handles")).toBe(0);
    expect(args("build_collection_import_plan").at(-1)!.productHandles).toEqual([]);
  });

  it("a file without the meta columns shows the planner's one warning and nothing to apply", async () => {
    const warning = "CSV is missing the TYPE/id/COMMAND meta columns — not a collections export from this app; nothing imported.";
    shell.on("build_collection_import_plan", () => plan({ guardWarnings: [warning], skippedRows: 1 }));
    renderPage();
    await loadCsv("handle,id\nx,\n");
    const warnings = await screen.findByTestId("guard-warnings");
    expect(within(warnings).getAllByRole("listitem").map((l) => l.textContent)).toEqual([warning]);
    expect(screen.getByTestId("apply").textContent).toBe("Apply 0 create · 0 update");
    expect(screen.getByTestId("apply").hasAttribute("disabled")).toBe(true);
  });

  it.each<[string | Uint8Array, string]>([
    ["", "CSV looks empty or unreadable."],
    ['handle,id\n"x,1\n', "CSV has an unclosed quote starting on line 2. A quote at the start of a cell opens a quoted text: remove it, or double it inside the text."],
    ['handle,title,id\n"x,X\ny,12" wide,2\n', "CSV has a stray quote on line 2. A quote at the start of a cell opens a quoted text: remove it, or double it inside the text."],
    ["handle;title;id\nx;X;1\n", "CSV uses semicolons between columns — save it as comma-separated CSV UTF-8 and choose it again."],
    ["\uFEFFhandle\ttitle\tid\nx\tX\t1\n", "CSV uses tabs between columns — save it as comma-separated CSV UTF-8 and choose it again."],
    [new Uint8Array([...new TextEncoder().encode("title,id\nCaf"), 0xe9, ...new TextEncoder().encode(",1\n")]),
      "CSV is not UTF-8 text (first invalid byte on line 2). Save it as CSV UTF-8 and choose it again."],
    ["handle,ID\nx,1\n",
      "CSV is missing the `id` column. Exports from this app include `id` in the trailing meta block (alongside TYPE/ORDER/COMMAND) — it's required to match each row back to its collection."],
  ])("refuses %j", async (text, message) => {
    renderPage();
    fireEvent.change(screen.getByTestId("csv-input"), { target: { files: [csvFile(text)] } });
    expect((await screen.findByTestId("file-error")).textContent).toBe(message);
    expect(screen.getByTestId("drop-zone")).toBeTruthy();
  });

  it("says which store read runs and how far it is while the plan waits on it", async () => {
    shell.hold("read_live_collections");
    let progress: { done: number; total: number } | null = null;
    shell.on("read_progress", () => progress);
    renderPage();
    await loadCsv(`${HEADER}\nsummer,Summer,a,COLLECTION,1,gid://shopify/Collection/1,x,UPDATE\n`);
    await waitFor(() => expect(screen.getByTestId("store-reading").textContent).toBe("Reading the store's current collections: 0 of 1"));
    progress = { done: 1, total: 1 };
    await waitFor(() => expect(screen.getByTestId("store-reading").textContent).toBe("Reading the store's current collections: 1 of 1"));
    shell.holding.delete("read_live_collections");
    shell.release("read_live_collections");
    await waitFor(() => expect(screen.queryByTestId("store-reading")).toBeNull());
  });

  it("a failed lookup or plan shows the plan error; a failed start keeps the plan and queues nothing", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.on("resolve_product_handles", () => {
      throw "Network error";
    });
    renderPage();
    await loadCsv(`${HEADER}\nx,X,a,COLLECTION,1,,,CREATE\n`);
    expect((await screen.findByTestId("plan-error")).textContent).toBe(
      "Couldn't build the import plan: the handle lookup of the new collections' products failed — Network error",
    );
    expect(screen.getByTestId("apply").hasAttribute("disabled")).toBe(true);
    // Retry reads again and plans.
    shell.on("resolve_product_handles", () => [{ handle: "a", gid: null }]);
    fireEvent.click(screen.getByTestId("retry-reads"));
    await waitFor(() => expect(screen.queryByTestId("plan-error")).toBeNull());
    expect(screen.queryByTestId("retry-reads")).toBeNull();

    fireEvent.click(screen.getByTestId("discard"));
    shell.on("resolve_product_handles", () => [{ handle: "a", gid: null }]);
    shell.on("build_collection_import_plan", () => plan({ create: phase("c"), update: phase("u"), createCount: 1, updateCount: 1 }));
    shell.on("start_bulk_import", () => {
      throw "Staged upload rejected: nope";
    });
    await loadCsv(`${HEADER}\nx,X,a,COLLECTION,1,,,CREATE\n`);
    const apply = await screen.findByTestId("apply");
    await waitFor(() => expect(apply.hasAttribute("disabled")).toBe(false));
    fireEvent.click(apply);
    expect((await screen.findByTestId("import-error")).textContent).toBe("Staged upload rejected: nope");
    expect(log).toHaveBeenCalledWith("[CollectionsPage] startBulkImport failed:", "Staged upload rejected: nope");
    expect(queueFollowupImports).not.toHaveBeenCalled();
    expect(screen.getByTestId("count-tiles")).toBeTruthy();
    expect(apply.hasAttribute("disabled")).toBe(false);
  });

  it("a start whose reply was lost refreshes the history, says to check it, and Apply asks before starting the file again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const lost =
      "The store may have started this import: its reply was lost after the request went out (stalled: no data received for 120 s). Check History before choosing the file again.";
    shell.on("resolve_product_handles", () => [{ handle: "a", gid: null }]);
    shell.on("build_collection_import_plan", () => plan({ create: phase("c"), update: phase("u"), createCount: 1, updateCount: 1 }));
    shell.on("start_bulk_import", () => {
      throw lost;
    });
    renderPage();
    await loadCsv(`${HEADER}\nx,X,a,COLLECTION,1,,,CREATE\n`);
    const apply = await screen.findByTestId("apply");
    await waitFor(() => expect(apply.hasAttribute("disabled")).toBe(false));
    fireEvent.click(apply);
    const alert = await screen.findByTestId("import-error");
    expect(alert.textContent).toContain(lost);
    expect(alert.hasAttribute("data-lost-reply")).toBe(true);
    await waitFor(() => expect(fetchBulkOperations).toHaveBeenCalledTimes(1));
    expect(queueFollowupImports).not.toHaveBeenCalled();
    expect(apply.hasAttribute("disabled")).toBe(false);
    fireEvent.click(apply);
    expect((await screen.findByTestId("apply-again")).textContent).toContain("The store may have started this import already");
    expect(shell.count("start_bulk_import")).toBe(1);
  });

  it("cannot apply while the labels load, and plans again once they are in", async () => {
    shell.hold("list_metaobject_definitions");
    shell.on("build_collection_import_plan", () => plan({ update: phase("u"), updateCount: 1 }));
    renderPage();
    await loadCsv(`${HEADER}\nx,X,,COLLECTION,1,gid://shopify/Collection/1,,UPDATE\n`);
    await waitFor(() => expect(screen.getByTestId("apply").textContent).toBe("Apply 0 create · 1 update"));
    expect(screen.getByTestId("apply").hasAttribute("disabled")).toBe(true);
    const before = shell.count("build_collection_import_plan");
    shell.release("list_metaobject_definitions", [{ id: "d1", type: "colour", name: "Colour", metaobjectsCount: 1 }]);
    shell.on("fetch_metaobjects", () => [{ id: "gid://shopify/Metaobject/1", handle: "red", displayName: "Red", type: "colour" }]);
    await waitFor(() => expect(screen.getByTestId("apply").hasAttribute("disabled")).toBe(false));
    expect(shell.count("build_collection_import_plan")).toBeGreaterThan(before);
    expect(args("build_collection_import_plan").at(-1)!.metaobjectLabels).toEqual([
      { gid: "gid://shopify/Metaobject/1", displayName: "Red", handle: "red" },
    ]);
  });

  it("plans again when the product definitions arrive after the file", async () => {
    shell.hold("get_product_metafield_definitions");
    renderPage();
    await loadCsv(`${HEADER}\nx,X,,COLLECTION,1,gid://shopify/Collection/1,,UPDATE\n`);
    await waitFor(() => expect(shell.count("build_collection_import_plan")).toBeGreaterThan(0));
    expect(args("build_collection_import_plan").at(-1)!.productDefs).toEqual([]);
    const defs = [{ id: "7", namespace: "custom", key: "material", name: "Material", description: null, type: "single_line_text_field" }];
    shell.release("get_product_metafield_definitions", defs);
    await waitFor(() => expect(args("build_collection_import_plan").at(-1)!.productDefs).toEqual(defs));
  });

  it.each([
    ["lacks write_products", () => ["read_products"], true],
    ["scope read failed", () => { throw "HTTP 500"; }, false],
  ])("scope alert when the token %s", async (_name, scopes, shown) => {
    shell.on("get_access_scopes", scopes);
    renderPage();
    await waitFor(() => expect(shell.count("list_metaobject_definitions")).toBe(1));
    await waitFor(() => expect(screen.queryByTestId("missing-write_products") !== null).toBe(shown));
  });
});
