import { beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { MemoryRouter } from "react-router";
import { TooltipProvider } from "../components/ui";
import { KeptChoicesProvider } from "../lib/keptChoices";
import { FakeShell, op } from "../test/fakeShell";
import { pageStore, renderAt, setUpPageTests } from "../test/pageTest";
import { csvFile } from "../importing/testCsv";
import type { PlanPhase } from "../generated/commands";
import { toBulkJob, type BulkJob } from "../stores/watch";
import ImportPage from "./ImportPage";
import { plan } from "./testPlan";

setUpPageTests();

const store = pageStore();
// The store the page has open; a test may switch it.
let openStore = store;
// The store's operations as the context lists them; each fetch is a new list.
const listed = { jobs: [] as BulkJob[], listings: 0 };
const fetchBulkOperations = vi.fn(async () => void listed.listings++);
const queueFollowupImports = vi.fn();
vi.mock("../stores", () => ({
  useCurrentStore: () => openStore,
  useStore: () => ({ fetchBulkOperations, queueFollowupImports, pendingImports: [], phaseNotices: [], ...listed }),
}));

const domain = { domain: "test-store.myshopify.com", token: "shpat_x" };
const productDef = { id: "1", namespace: "custom", key: "material", name: "Material", description: null, type: "single_line_text_field" };
const label = { gid: "gid://shopify/Metaobject/1", displayName: "Cotton", handle: "cotton" };
const phase = (mutation: string): PlanPhase => ({ mutation, jsonl: `{"line":"${mutation}"}\n`, lineCount: 1 });

const HEADERS = "title,handle,price,category,totalInventory,TYPE,ORDER,id,COMMAND";
const FILE =
  HEADERS +
  "\n" +
  [
    ",,,,,PRODUCT_VARIANT,0,gid://shopify/ProductVariant/5, delete ",
    "Shirt,shirt,,Apparel > Shirts,4,PRODUCT,1,gid://shopify/Product/1,UPDATE",
    ",shirt,12.00,,,PRODUCT_VARIANT,2,gid://shopify/ProductVariant/6,",
    "",
    "Hat,hat,,Apparel > Shirts,0,PRODUCT,3,gid://shopify/Product/2,DELETE",
    "Cap,cap,,,,PRODUCT,,,CREATE",
  ].join("\n") +
  "\n";

let shell: FakeShell;
beforeEach(() => {
  shell = new FakeShell().install();
  shell
    .on("get_access_scopes", () => ["read_products", "write_products", "read_metaobjects"])
    .on("get_product_metafield_definitions", () => [productDef])
    .on("get_variant_metafield_definitions", () => [])
    .on("list_metaobject_definitions", () => [{ id: "d1", type: "fabric", name: "Fabric", metaobjectsCount: 1 }])
    .on("fetch_metaobjects", () => [{ id: label.gid, displayName: label.displayName, handle: label.handle, type: "fabric" }])
    .on("resolve_taxonomy_categories", (a) => (a.names as string[]).map((fullName) => ({ fullName, gid: "gid://shopify/TaxonomyCategory/aa-1" })))
    .on("resolve_variant_products", (a) => (a.variantGids as string[]).map((variantId) => ({ variantId, productId: "gid://shopify/Product/7" })))
    .on("resolve_product_handles", (a) => (a.handles as string[]).map((handle) => ({ handle, gid: null })))
    .on("read_live_products", (a) =>
      (a.products as { id: string; variants: boolean }[]).map(({ id, variants }) => ({ id, handle: "h", title: "T", variants: variants ? [] : null })),
    )
    .on("build_import_plan", () =>
      plan({
        upsert: phase("productSet"),
        delete: phase("productDelete"),
        variantDelete: phase("productVariantsBulkDelete"),
        upsertProductCount: 1,
        deleteProductCount: 1,
        variantDeleteCount: 1,
        skippedUnchangedRows: 2,
        actedRowIndices: [1, 2, 3, 0],
        guardWarnings: ["row 3: images of an existing product are not re-sent"],
      }),
    )
    .on("phase_store_cells", (a) => ({ lines: [{ target: "gid://shopify/Product/2", label: "hat", variants: false, cells: [] }], unread: [], kind: a.kind }))
    .on("start_bulk_import", () => op(41, "Created", { type: "Import" }));
  listed.jobs = [];
  listed.listings = 0;
  fetchBulkOperations.mockClear();
  queueFollowupImports.mockClear();
  openStore = store;
});
const renderPage = () => renderAt("/import", <ImportPage />);
// One window: a trip away and back keeps the providers, as the app's do.
function renderWindow() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const tree = (page: boolean) => (
    <QueryClientProvider client={client}>
      <TooltipProvider>
        <KeptChoicesProvider>
          <MemoryRouter initialEntries={["/import"]}>{page ? <ImportPage /> : <h1>History</h1>}</MemoryRouter>
        </KeptChoicesProvider>
      </TooltipProvider>
    </QueryClientProvider>
  );
  const r = render(tree(true));
  return { show: (page: boolean) => r.rerender(tree(page)) };
}

const choose = (content: string | Uint8Array, name = "products.csv") =>
  fireEvent.change(screen.getByTestId("csv-input"), { target: { files: [csvFile(content, name)] } });
const apply = () => screen.getByTestId("apply") as HTMLButtonElement;
const planCalls = () => shell.calls.filter(([c]) => c === "build_import_plan").map(([, a]) => a);
// A read's arguments without the progress id it reports under (a fresh text each time).
const readArgs = (cmd: string) => {
  const { progressId, ...rest } = shell.calls.find(([c]) => c === cmd)![1];
  expect(typeof progressId).toBe("string");
  return rest;
};

describe("ImportPage", () => {
  it("refuses an unusable file or one without an exact id header and builds nothing", async () => {
    renderPage();
    choose("title,ID\nShirt,1\n");
    expect((await screen.findByTestId("file-error")).textContent).toBe(
      "CSV is missing the `id` column. Exports from this app include `id` in the trailing meta block (alongside TYPE/ORDER/COMMAND) — it's required to match each row back to its product or variant.",
    );
    choose("\n\n");
    await waitFor(() => expect(screen.getByTestId("file-error").textContent).toBe("CSV looks empty or unreadable."));
    choose('title,id\n"Shirt,1\n');
    await waitFor(() => expect(screen.getByTestId("file-error").textContent).toBe("CSV has an unclosed quote starting on line 2. A quote at the start of a cell opens a quoted text: remove it, or double it inside the text."));
    choose('title,id\n"Shirt,1\nHat 12" brim,2\n');
    await waitFor(() => expect(screen.getByTestId("file-error").textContent).toBe("CSV has a stray quote on line 2. A quote at the start of a cell opens a quoted text: remove it, or double it inside the text."));
    choose("\uFEFFtitle;handle;TYPE;ORDER;id;COMMAND\nShirt;shirt;PRODUCT;;gid://shopify/Product/1;UPDATE\n");
    await waitFor(() =>
      expect(screen.getByTestId("file-error").textContent).toBe(
        "CSV uses semicolons between columns — save it as comma-separated CSV UTF-8 and choose it again.",
      ),
    );
    choose(new Uint8Array([...new TextEncoder().encode("title,id\nCaf"), 0xe9, ...new TextEncoder().encode(",1\n")]));
    await waitFor(() =>
      expect(screen.getByTestId("file-error").textContent).toBe(
        "CSV is not UTF-8 text (first invalid byte on line 2). Save it as CSV UTF-8 and choose it again.",
      ),
    );
    expect(screen.getByTestId("drop-zone")).toBeTruthy();
    expect(shell.count("build_import_plan")).toBe(0);
  });

  it("looks up categories and orphan variants, plans, and shows the plan", async () => {
    renderPage();
    await waitFor(() => expect(screen.getByTestId("labels-status").textContent).toBe(
      "1 metaobject label loaded live — used to resolve reference cells written as names",
    ));
    choose(FILE);
    await waitFor(() => expect(apply().textContent).toBe("Apply 1 upsert · 1 delete · 1 del. variant"));
    expect(readArgs("resolve_taxonomy_categories")).toEqual({ ...domain, names: ["Apparel > Shirts"] });
    expect(readArgs("resolve_variant_products")).toEqual({
      ...domain,
      variantGids: ["gid://shopify/ProductVariant/5"],
    });
    const args = planCalls().at(-1)!;
    expect(args.headers).toEqual(HEADERS.split(","));
    expect((args.rows as string[][])[0][8]).toBe(" delete ");
    expect(args.productMetafieldDefs).toEqual([productDef]);
    expect(args.variantMetafieldDefs).toEqual([]);
    expect(args.metaobjectLabels).toEqual([label]);
    expect(args.categoryLabels).toEqual([{ fullName: "Apparel > Shirts", gid: "gid://shopify/TaxonomyCategory/aa-1" }]);
    expect(args.variantProducts).toEqual([{ variantId: "gid://shopify/ProductVariant/5", productId: "gid://shopify/Product/7" }]);
    // The planner names rows as the merchant's spreadsheet numbers them: the blank line counts.
    expect(args.rowNumbers).toEqual([2, 3, 4, 6, 7]);
    // Only the row without a product id has its handle looked up.
    expect(readArgs("resolve_product_handles")).toEqual({ ...domain, handles: ["cap"] });
    expect(args.handleProducts).toEqual([{ handle: "cap", gid: null }]);

    expect(screen.getByTestId("file-summary").textContent).toMatch(/^5 rows · 9 columns · 0\.\d KB$/);
    expect(screen.getByTestId("ignored-columns").textContent).toBe(
      "1 column will be ignored (not writeable via Shopify's bulk import or unknown): totalInventory",
    );
    const tiles = screen.getAllByTestId("count-tile").map((t) => [t.dataset.label, t.querySelector("[data-testid=count-value]")!.textContent]);
    expect(tiles).toEqual([
      ["Upsert", "1"], ["Delete", "1"], ["Del. variants", "1"], ["Metafields", "0"], ["Unchanged", "2"], ["Skipped", "0"], ["Not sent", "0"],
    ]);
    expect(screen.getByTestId("deletion-alert").textContent).toBe(
      "1 product marked COMMAND=DELETE will be permanently deleted via a second bulk op that runs after the upsert completes. " +
        "1 orphan variant will be permanently deleted via a productVariantsBulkDelete phase. This can't be undone.",
    );
    expect(screen.getByTestId("guard-warnings").textContent).toContain("1 safety warning:");
    // The acted rows in the plan's order; ignored columns dimmed.
    const firstCells = screen.getAllByTestId("preview-row").map((r) => r.querySelectorAll("td")[7].textContent);
    expect(firstCells).toEqual(["gid://shopify/Product/1", "gid://shopify/ProductVariant/6", "gid://shopify/Product/2", "gid://shopify/ProductVariant/5"]);
    expect(screen.getAllByRole("columnheader").map((h) => h.dataset.dimmed ?? "")).toEqual(["", "", "", "", "true", "", "", "", ""]);
  });

  it("starts the first phase, queues the rest under its id, refreshes and shows the history", async () => {
    renderPage();
    choose(FILE);
    await waitFor(() => expect(apply().disabled).toBe(false));
    fireEvent.click(apply());
    await screen.findByRole("heading", { name: "History" });
    const starts = shell.calls.filter(([c]) => c === "start_bulk_import").map(([, a]) => a);
    expect(starts).toEqual([
      { ...domain, mutationString: "productSet", jsonlContent: '{"line":"productSet"}\n', meta: { kind: "products_import", label: "Upsert products" } },
    ]);
    // Each later phase carries the store's cells of what it writes, taken from the plan's own read.
    const columns = ["title", "handle", "price", "category", "totalInventory"];
    const base = { kind: "products", columns, lines: [{ target: "gid://shopify/Product/2", label: "hat", variants: false, cells: [] }] };
    expect(queueFollowupImports).toHaveBeenCalledWith(
      "gid://shopify/BulkOperation/41",
      [
        { mutation: "productDelete", jsonl: '{"line":"productDelete"}\n', label: "Delete products", base },
        { mutation: "productVariantsBulkDelete", jsonl: '{"line":"productVariantsBulkDelete"}\n', label: "Delete variants", base },
      ],
      "products_import",
      "Upsert products",
    );
    const cells = shell.calls.filter(([c]) => c === "phase_store_cells").map(([, a]) => a);
    expect(cells.map((a) => [a.kind, a.jsonl, a.columns])).toEqual([
      ["products", '{"line":"productDelete"}\n', columns],
      ["products", '{"line":"productVariantsBulkDelete"}\n', columns],
    ]);
    const read = shell.calls.find(([c]) => c === "read_live_products")![1];
    const asked = read.products as { id: string; variants: boolean }[];
    expect(cells[0].products).toEqual(asked.map(({ id, variants }) => ({ id, handle: "h", title: "T", variants: variants ? [] : null })));
    expect(shell.calls.findIndex(([c]) => c === "phase_store_cells")).toBeLessThan(shell.calls.findIndex(([c]) => c === "start_bulk_import"));
    expect(fetchBulkOperations).toHaveBeenCalledTimes(1);
  });

  describe("a start whose reply was lost", () => {
    const lost =
      "The store may have started this import: its reply was lost after the request went out (Connection died). Check History before choosing the file again.";
    const older = toBulkJob(op(30, "Completed"));
    const upsert = toBulkJob(op(41, "Running", { type: "Import", meta: { kind: "products_import", label: "Upsert products" } }));
    const fate = () => screen.getByTestId("lost-reply-fate").textContent;
    // The first start's reply is lost; a later one is answered.
    async function lostStart() {
      vi.spyOn(console, "error").mockImplementation(() => {});
      listed.jobs = [older];
      let starts = 0;
      shell.on("start_bulk_import", () => {
        if (++starts === 1) throw lost;
        return op(42, "Created", { type: "Import" });
      });
      // The list read after the lost reply did not arrive.
      fetchBulkOperations.mockImplementation(async () => {});
      const w = renderWindow();
      choose(FILE);
      await waitFor(() => expect(apply().disabled).toBe(false));
      fireEvent.click(apply());
      const alert = await screen.findByTestId("start-error");
      expect(alert.textContent).toContain(lost);
      expect(alert.hasAttribute("data-lost-reply")).toBe(true);
      await waitFor(() => expect(fetchBulkOperations).toHaveBeenCalledTimes(1));
      expect(queueFollowupImports).not.toHaveBeenCalled();
      expect(screen.queryByRole("heading", { name: "History" })).toBeNull();
      return w;
    }
    const asked = async () => (await screen.findByTestId("apply-again")).textContent;

    it("stays marked across a trip away and another store; Apply asks and says why until History shows what became of it", async () => {
      const w = await lostStart();
      expect(fate()).toBe("History does not show yet what became of it.");
      fireEvent.click(apply());
      expect(await asked()).toContain(
        "The store may have started this import already: its reply was lost after the file was sent, and History does not show yet what became of it.",
      );
      fireEvent.click(screen.getByTestId("apply-again-cancel"));
      await waitFor(() => expect(screen.queryByTestId("apply-again")).toBeNull());
      expect(shell.count("start_bulk_import")).toBe(1);

      // History and back, another store and back: the mark is the plan's.
      w.show(false);
      w.show(true);
      expect(fate()).toBe("History does not show yet what became of it.");
      openStore = pageStore({ id: "gid://shopify/Shop/2", domain: "other-store.myshopify.com" });
      w.show(true);
      expect(screen.queryByTestId("start-error")).toBeNull();
      openStore = store;
      w.show(true);
      expect(screen.getByTestId("start-error").textContent).toContain(lost);

      // The store's list shows the import: Apply still asks, naming it.
      listed.jobs = [upsert, older];
      listed.listings++;
      w.show(true);
      expect(fate()).toBe("History shows it as Bulk Operation #41 (Running).");
      await waitFor(() => expect(apply().disabled).toBe(false));
      fireEvent.click(apply());
      expect(await asked()).toContain("This import reached the store as Bulk Operation #41 (Running) though its reply was lost.");
      fireEvent.click(screen.getByTestId("apply-again-confirm"));
      await waitFor(() => expect(shell.count("start_bulk_import")).toBe(2));
    });

    it("once a later list shows the store never got it, Apply sends without asking", async () => {
      const w = await lostStart();
      listed.listings++;
      w.show(true);
      expect(fate()).toBe("History shows that it did not reach the store: Apply sends it.");
      await waitFor(() => expect(apply().disabled).toBe(false));
      fireEvent.click(apply());
      await waitFor(() => expect(shell.count("start_bulk_import")).toBe(2));
      expect(screen.queryByTestId("apply-again")).toBeNull();
    });
  });

  it("shows a refused start and keeps the plan; a planner refusal disables Apply", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.on("start_bulk_import", () => {
      throw "Bulk import rejected: A bulk mutation is already running.";
    });
    renderPage();
    choose(FILE);
    await waitFor(() => expect(apply().disabled).toBe(false));
    fireEvent.click(apply());
    expect((await screen.findByTestId("start-error")).textContent).toBe("Bulk import rejected: A bulk mutation is already running.");
    expect(error).toHaveBeenCalledWith("[ImportPage] startBulkImport failed:", "Bulk import rejected: A bulk mutation is already running.");
    expect(queueFollowupImports).not.toHaveBeenCalled();
    expect(apply().disabled).toBe(false);

    fireEvent.click(screen.getByTestId("discard"));
    expect(screen.queryByTestId("start-error")).toBeNull();
    shell.on("build_import_plan", () => {
      throw "CSV is missing the TYPE/ORDER/id/COMMAND meta columns — not a typed-row export from this app; nothing imported.";
    });
    choose("id\n1\n");
    expect((await screen.findByTestId("plan-error")).textContent).toBe(
      "Couldn't build the import plan: CSV is missing the TYPE/ORDER/id/COMMAND meta columns — not a typed-row export from this app; nothing imported.",
    );
    // No read failed: nothing to read again.
    expect(screen.queryByTestId("retry-reads")).toBeNull();
    expect(apply().textContent).toBe("Apply");
    expect(apply().disabled).toBe(true);
    // Nothing to look up: no lookup is called for this file.
    expect(shell.count("resolve_taxonomy_categories")).toBe(1);
    expect(shell.count("resolve_variant_products")).toBe(1);
    expect(shell.count("resolve_product_handles")).toBe(1);
    expect(shell.count("read_live_products")).toBe(1);
  });

  it("reads the store's current state of the file's products and hands it to the planner", async () => {
    shell.on("resolve_product_handles", (a) =>
      (a.handles as string[]).map((handle) => ({ handle, gid: handle === "mug" ? "gid://shopify/Product/2" : null })),
    );
    const live = [
      { id: "gid://shopify/Product/1", handle: "shirt", title: "Shirt", variants: [{ id: "gid://shopify/ProductVariant/6", sku: "A", barcode: null, selectedOptions: [] }] },
      { id: "gid://shopify/Product/2", handle: "mug", title: "Mug", variants: [] },
    ];
    shell.on("read_live_products", () => live);
    renderPage();
    choose(
      [
        "title,handle,variantsCount,TYPE,ORDER,id,COMMAND",
        "Shirt,shirt,2,PRODUCT,1,gid://shopify/Product/1,UPDATE",
        ",,,PRODUCT_VARIANT,1,gid://shopify/ProductVariant/6,",
        ",,,PRODUCT_VARIANT,2,gid://shopify/ProductVariant/7,",
        "Mug,mug,1,PRODUCT,,,",
        ",,,PRODUCT_VARIANT,1,,",
        "Lamp,lamp,,PRODUCT,,,UPDATE",
        "Cap,cap,,PRODUCT,,,CREATE",
      ].join("\n") + "\n",
    );
    await waitFor(() => expect(planCalls()).toHaveLength(1));
    // Every product row without a product id, not only CREATE rows.
    expect(readArgs("resolve_product_handles")).toEqual({ ...domain, handles: ["mug", "lamp", "cap"] });
    // A file without HASH has its columns read too: an edit over the store's change of a cell is seen.
    expect(readArgs("read_live_products")).toEqual({
      ...domain,
      products: [
        { id: "gid://shopify/Product/1", variants: true, variantsCount: 2 },
        { id: "gid://shopify/Product/2", variants: true, variantsCount: 1 },
      ],
      columns: ["title", "handle", "variantsCount"],
    });
    expect(planCalls()[0].liveProducts).toEqual(live);
  });

  it("looks up the handle of a product whose id the store lacks, and reads the product of a taken one", async () => {
    shell.on("resolve_product_handles", (a) =>
      (a.handles as string[]).map((handle) => ({ handle, gid: handle === "shirt" ? "gid://shopify/Product/9" : null })),
    );
    shell.on("read_live_products", (a) =>
      (a.products as { id: string }[])
        .filter(({ id }) => id !== "gid://shopify/Product/1" && id !== "gid://shopify/Product/2")
        .map(({ id }) => ({ id, handle: "shirt", title: "Shirt", variants: [], exportRecord: "{}" })),
    );
    renderPage();
    choose(
      [
        "title,handle,TYPE,ORDER,id,HASH,COMMAND",
        "Shirt,shirt,PRODUCT,,gid://shopify/Product/1,,",
        ",,PRODUCT_VARIANT,1,gid://shopify/ProductVariant/6,,",
        "Gone,gone,PRODUCT,,gid://shopify/Product/2,,",
      ].join("\n") + "\n",
    );
    await waitFor(() => expect(planCalls()).toHaveLength(1));
    const reads = shell.calls.filter(([c]) => c === "read_live_products").map(([, a]) => a);
    // Read in the file's own columns, as the export would write them.
    expect(reads.map((a) => a.columns)).toEqual([["title", "handle"], ["title", "handle"]]);
    expect(reads.map((a) => a.products)).toEqual([
      [
        { id: "gid://shopify/Product/1", variants: true, variantsCount: null },
        { id: "gid://shopify/Product/2", variants: false, variantsCount: null },
      ],
      [{ id: "gid://shopify/Product/9", variants: true, variantsCount: null }],
    ]);
    expect(shell.calls.filter(([c]) => c === "resolve_product_handles").map(([, a]) => a.handles)).toEqual([["shirt", "gone"]]);
    expect(planCalls()[0].handleProducts).toEqual([
      { handle: "shirt", gid: "gid://shopify/Product/9" },
      { handle: "gone", gid: null },
    ]);
    expect((planCalls()[0].liveProducts as { id: string }[]).map((p) => p.id)).toEqual(["gid://shopify/Product/9"]);
  });

  it("shows the products held back under their own heading and tile, apart from the cells that failed coercion", async () => {
    shell.on("build_import_plan", () =>
      plan({
        upsert: phase("productSet"),
        upsertProductCount: 1,
        refusedProductCount: 3,
        refusals: [
          "handle \"tee\" opens 2 products (PRODUCT rows 2, 5) — each product needs exactly one PRODUCT row with its variant rows under it; these products are skipped",
          "product \"Hat\" changed in the store since the export (price) and in your file — export again and make your edit again in the new file; product skipped",
        ],
        coercionErrors: ["metafield custom.rating: \"lots\" is not an integer; skipped"],
        actedRowIndices: [1],
      }),
    );
    renderPage();
    choose(FILE);
    const refused = await screen.findByTestId("refusals");
    expect(refused.textContent).toMatch(/^3 products will not be sent — nothing of them is written:handle "tee" opens/);
    expect(refused.querySelectorAll("li")).toHaveLength(2);
    expect(screen.getByTestId("coercion-errors").textContent).toContain("1 cell failed type coercion and will be skipped.");
    expect(screen.getByTestId("coercion-errors").textContent).not.toContain("Hat");
    const notSent = screen.getAllByTestId("count-tile").find((t) => t.dataset.label === "Not sent")!;
    expect(notSent.querySelector("[data-testid=count-value]")!.textContent).toBe("3");
    expect(notSent.querySelector("[data-testid=count-caption]")!.textContent).toBe("products held back");
    await waitFor(() => expect(apply().disabled).toBe(false));
  });

  it("says which store read runs and how far it is, from the backend's count", async () => {
    shell.hold("read_live_products");
    let progress: { done: number; total: number; bulkMinutes?: number } | null = null;
    shell.on("read_progress", (a) => {
      expect(a.progressId).toBe(shell.held[0]?.args.progressId);
      return progress;
    });
    renderPage();
    choose(FILE);
    // At once: nothing read yet of the file's two products.
    await waitFor(() => expect(screen.getByTestId("store-reading").textContent).toBe("Reading the store's current products: 0 of 2"));
    progress = { done: 1200, total: 4000 };
    await waitFor(() => expect(screen.getByTestId("store-reading").textContent).toBe("Reading the store's current products: 1,200 of 4,000"));
    // The backend turned to one bulk query: the page says so, and when it is given up.
    progress = { done: 1300, total: 4000, bulkMinutes: 10 };
    await waitFor(() =>
      expect(screen.getByTestId("store-reading").textContent).toBe(
        "Reading the store's current products: 1,300 of 4,000 — by one bulk query of the store, given up after 10 minutes",
      ),
    );
    expect(apply().textContent).toBe("Building plan…");
    shell.release("read_live_products");
    await waitFor(() => expect(apply().textContent).toBe("Apply 1 upsert · 1 delete · 1 del. variant"));
    expect(screen.queryByTestId("store-reading")).toBeNull();
  });

  // A failed read never plans as if the store had nothing (free handles, no variants): the
  // build fails naming the read, Apply stays disabled, and Retry reads again.
  it("a failed read names what failed and Retry plans", async () => {
    const cases: [string, string, string][] = [
      ["read_live_products", "Failed to parse GraphQL response: missing field `p0`", "reading the store's current products failed"],
      ["resolve_product_handles", "Network error: connection reset", "the handle lookup failed"],
      ["resolve_taxonomy_categories", "The store is busy: its request limit did not clear in time. Try again in a minute.", "the category lookup failed"],
      ["resolve_variant_products", "Shopify API error: HTTP 502 Bad Gateway", "the lookup of the variants' products failed"],
    ];
    for (const [cmd, error, named] of cases) {
      const handler = shell.handlers.get(cmd)!;
      let fail = true;
      shell.on(cmd, (a) => {
        if (fail) throw error;
        return handler(a);
      });
      const page = renderPage();
      choose(FILE);
      expect((await screen.findByTestId("plan-error")).textContent).toBe(`Couldn't build the import plan: ${named} — ${error}`);
      expect(shell.count("build_import_plan")).toBe(0);
      expect(apply().disabled).toBe(true);
      fail = false;
      fireEvent.click(screen.getByTestId("retry-reads"));
      await waitFor(() => expect(apply().textContent).toBe("Apply 1 upsert · 1 delete · 1 del. variant"));
      expect(screen.queryByTestId("plan-error")).toBeNull();
      expect(screen.queryByTestId("retry-reads")).toBeNull();
      expect(shell.count("build_import_plan")).toBe(1);
      page.unmount();
      shell.calls.length = 0;
    }
  });

  it("shows a file without meta columns as its plan's warning with nothing to apply", async () => {
    shell.on("build_import_plan", () =>
      plan({ skippedRows: 1, guardWarnings: ["CSV is missing the TYPE/ORDER/id/COMMAND meta columns — not a typed-row export from this app; nothing imported."] }),
    );
    renderPage();
    choose("title,id\nShirt,1\n");
    await waitFor(() => expect(screen.getByTestId("guard-warnings").textContent).toContain("not a typed-row export from this app"));
    expect(apply().textContent).toBe("Apply 0 upserts");
    expect(apply().disabled).toBe(true);
    expect(screen.queryAllByTestId("preview-row")).toHaveLength(0);
  });

  it("cannot apply a file dropped while the labels load until they are in and planned", async () => {
    shell.hold("list_metaobject_definitions").hold("build_import_plan");
    renderPage();
    await waitFor(() => expect(screen.getByTestId("labels-status").textContent).toBe("fetching live metaobject labels…"));
    choose(FILE);
    await waitFor(() => expect(shell.held.filter((h) => h.cmd === "build_import_plan")).toHaveLength(1));
    expect(apply().textContent).toBe("Building plan…");
    shell.release("build_import_plan");
    await waitFor(() => expect(apply().textContent).toBe("Apply 1 upsert · 1 delete · 1 del. variant"));
    expect(planCalls()[0].metaobjectLabels).toEqual([]);
    expect(apply().disabled).toBe(true);

    // The labels arrive: a rebuild starts, and an older answer no longer counts.
    shell.release("list_metaobject_definitions");
    await waitFor(() => expect(shell.held.filter((h) => h.cmd === "build_import_plan")).toHaveLength(1));
    expect(planCalls().at(-1)!.metaobjectLabels).toEqual([label]);
    expect(apply().disabled).toBe(true);
    shell.release("build_import_plan", plan({ upsert: phase("productSet"), upsertProductCount: 3, actedRowIndices: [1] }));
    await waitFor(() => expect(apply().textContent).toBe("Apply 3 upserts"));
    expect(apply().disabled).toBe(false);
  });

  describe("the kept exports a file's rows came from", () => {
    const HASHED =
      "title,handle,TYPE,ORDER,id,HASH,COMMAND\n" +
      "Shirt,shirt,PRODUCT,,gid://shopify/Product/1,902270306352e042,UPDATE\n" +
      ",shirt,PRODUCT_VARIANT,1,gid://shopify/ProductVariant/6,9.02270306352E+053,\n";

    const here = (rows: number) => ({ rows, here: rows, others: [] });
    const other = (rows: number, store = "other-store.myshopify.com") => ({ rows, here: 0, others: [{ store, rows }] });

    it("sends only the id cells, and shows the plan's counts by export before Apply", async () => {
      shell.on("find_kept_rows", () => here(2));
      const notice = "Compared with the export of 2026-12-17 05:36 UTC: 1 row; with the store only: 1 row.";
      shell.on("build_import_plan", () => ({
        ...plan({ upsertProductCount: 1, upsert: phase("productSet") }),
        baseNotice: notice,
        comparedWith: [{ created: "2026-12-17T05:36:43.123Z", store: "test-store.myshopify.com", otherStore: false, rows: 1 }],
        storeOnlyRows: 1,
      }));
      renderPage();
      choose(HASHED);
      await waitFor(() => expect(screen.getByTestId("plan-base-notice").textContent).toBe(notice));
      expect(screen.getByTestId("base-line").textContent).toBe("Each row is compared with the kept export it came from.");
      expect(apply().disabled).toBe(false);
      expect(shell.calls.find(([c]) => c === "find_kept_rows")![1]).toEqual({
        domain: "test-store.myshopify.com",
        kind: "products",
        ids: ["gid://shopify/Product/1", "gid://shopify/ProductVariant/6"],
      });
      expect(planCalls()[0]).toMatchObject({ domain: "test-store.myshopify.com", sendRewritten: false });
    });

    it("says another store's rows before planning: a whole file, or rows pasted in", async () => {
      for (const [answer, line] of [
        [
          other(2),
          "This file was exported from other-store.myshopify.com. Its rows are compared with that export: only the cells edited in them are written, to this store's products of the same handle, and none of them counts as unchanged.",
        ],
        [
          { rows: 2, here: 1, others: [{ store: "other-store.myshopify.com", rows: 1 }] },
          "1 row of this file was exported from other-store.myshopify.com: only the cells edited in it are written, to this store's products of the same handle.",
        ],
      ] as const) {
        shell.on("find_kept_rows", () => answer).hold("build_import_plan");
        const page = renderPage();
        choose(HASHED);
        await waitFor(() => expect(screen.getByTestId("base-line").textContent).toBe(line));
        // Said while the plan is still being built.
        await waitFor(() => expect(shell.held.some((h) => h.cmd === "build_import_plan")).toBe(true));
        expect(screen.queryByTestId("count-tiles")).toBeNull();
        shell.holding.delete("build_import_plan");
        shell.release("build_import_plan");
        await waitFor(() => expect(apply().textContent).toBe("Apply 1 upsert · 1 delete · 1 del. variant"));
        page.unmount();
        shell.calls.length = 0;
      }
    });

    it("says when no kept export has the rows, or when they could not be searched", async () => {
      for (const [answer, line] of [
        [() => ({ rows: 0, here: 0, others: [] }), "No kept export of this store has this file's rows: it is compared with the store only."],
        [
          () => {
            throw "cannot read the cache folder";
          },
          "The kept exports could not be searched: the file is compared with the store only.",
        ],
      ] as const) {
        shell.on("find_kept_rows", answer);
        const page = renderPage();
        choose(HASHED);
        await waitFor(() => expect(screen.getByTestId("base-line").textContent).toBe(line));
        await waitFor(() => expect(planCalls()).toHaveLength(1));
        page.unmount();
        shell.calls.length = 0;
      }
    });

    it("names the cells a spreadsheet could have rewritten and plans again sending them when the merchant meant them", async () => {
      shell.on("find_kept_rows", () => here(2));
      shell.on("build_import_plan", (a) =>
        a.sendRewritten
          ? plan({ upsertProductCount: 1, upsert: phase("productSet"), rewrittenCells: 1, guardWarnings: ["1 cell … will be sent as your file has them"] })
          : plan({ skippedUnchangedRows: 2, rewrittenCells: 1, guardWarnings: ["1 cell … kept as the store has it"] }),
      );
      renderPage();
      choose(HASHED);
      await waitFor(() => expect(screen.getByTestId("send-rewritten").textContent).toContain("Send the 1 cell a spreadsheet could have rewritten"));
      const box = screen.getByTestId("send-rewritten-box");
      expect(box.getAttribute("aria-checked")).toBe("false");
      expect(apply().disabled).toBe(true);
      fireEvent.click(box);
      await waitFor(() => expect(apply().textContent).toBe("Apply 1 upsert"));
      expect(planCalls().at(-1)).toMatchObject({ sendRewritten: true });
      expect(screen.getByTestId("send-rewritten-box").getAttribute("aria-checked")).toBe("true");
      fireEvent.click(apply());
      await waitFor(() => expect(shell.count("start_bulk_import")).toBe(1));
    });

    it("shows no choice when no cell could have been rewritten", async () => {
      renderPage();
      choose(HASHED);
      await waitFor(() => expect(apply().disabled).toBe(false));
      expect(screen.queryByTestId("send-rewritten")).toBeNull();
    });

    it("keeps each store's file and plan across a trip away and another store; another store's page never plans it", async () => {
      shell.on("find_kept_rows", (a) => (a.domain === "test-store.myshopify.com" ? here(2) : { rows: 0, here: 0, others: [] }));
      const w = renderWindow();
      choose(HASHED);
      await waitFor(() => expect(apply().disabled).toBe(false));
      const text = apply().textContent;
      w.show(false);
      expect(screen.queryByTestId("import-page")).toBeNull();
      w.show(true);
      // The plan shows at once (the lookups read again may plan it again behind it).
      expect(screen.getByTestId("file-name").textContent).toBe("products.csv");
      expect(screen.getByTestId("count-tiles")).toBeTruthy();
      expect(screen.getByTestId("base-line").textContent).toBe("Each row is compared with the kept export it came from.");
      await waitFor(() => expect(apply().textContent).toBe(text));
      const before = planCalls().length;

      // Another store: the drop zone; the first store's file is neither shown nor planned there.
      const other = pageStore({ id: "gid://shopify/Shop/2", domain: "other-store.myshopify.com" });
      openStore = other;
      w.show(true);
      expect(screen.getByTestId("drop-zone")).toBeTruthy();
      expect(screen.queryByTestId("count-tiles")).toBeNull();
      choose(FILE, "other.csv");
      await waitFor(() => expect(apply().disabled).toBe(false));
      const planned = planCalls().slice(before);
      expect(planned.length).toBeGreaterThan(0);
      for (const args of planned) expect(args).toMatchObject({ domain: "other-store.myshopify.com", headers: FILE.split("\n")[0].split(",") });

      // Back: the first store's file and its own plan, not planned again.
      const planning = planCalls().length;
      openStore = store;
      w.show(true);
      expect(screen.getByTestId("file-name").textContent).toBe("products.csv");
      expect(screen.getByTestId("base-line").textContent).toBe("Each row is compared with the kept export it came from.");
      await waitFor(() => expect(apply().textContent).toBe(text));
      expect(planCalls().length).toBe(planning);

      // Applied: this store's page opens on the drop zone again; the other keeps its file.
      fireEvent.click(apply());
      await waitFor(() => expect(shell.count("start_bulk_import")).toBe(1));
      expect(shell.calls.find(([c]) => c === "start_bulk_import")![1]).toMatchObject({ domain: "test-store.myshopify.com" });
      w.show(false);
      w.show(true);
      expect(screen.getByTestId("drop-zone")).toBeTruthy();
      openStore = other;
      w.show(true);
      expect(screen.getByTestId("file-name").textContent).toBe("other.csv");
    });
  });
});

describe("one read per need", () => {
  it("a plan rebuilt as the labels arrive reads the store once, says what Apply waits for, and a new file reads again", async () => {
    shell.hold("list_metaobject_definitions");
    renderPage();
    choose(FILE);
    await waitFor(() => expect(shell.count("build_import_plan")).toBe(1));
    expect(screen.getByTestId("apply-waiting").textContent).toBe("Waiting for the store's metaobject labels…");
    expect(apply().disabled).toBe(true);
    const storeReads = () =>
      ["resolve_taxonomy_categories", "resolve_variant_products", "resolve_product_handles", "read_live_products"].map((c) => shell.count(c));
    expect(storeReads()).toEqual([1, 1, 1, 1]);
    shell.holding.clear();
    shell.release("list_metaobject_definitions");
    await waitFor(() => expect(shell.count("build_import_plan")).toBe(2));
    await waitFor(() => expect(apply().disabled).toBe(false));
    expect(screen.queryByTestId("apply-waiting")).toBeNull();
    expect(planCalls()[1].metaobjectLabels).toEqual([label]);
    expect(storeReads()).toEqual([1, 1, 1, 1]);

    fireEvent.click(screen.getByTestId("discard"));
    choose(FILE.replace("Cap,cap", "Cup,cup"));
    await waitFor(() => expect(shell.count("build_import_plan")).toBe(3));
    expect(storeReads()).toEqual([2, 2, 2, 2]);
  });

  it("a rebuild while the read is under way waits for it instead of reading again", async () => {
    shell.hold("read_live_products").hold("list_metaobject_definitions");
    renderPage();
    choose(FILE);
    await waitFor(() => expect(shell.count("read_live_products")).toBe(1));
    shell.holding.delete("list_metaobject_definitions");
    shell.release("list_metaobject_definitions");
    await waitFor(() => expect(shell.count("fetch_metaobjects")).toBe(1));
    shell.holding.clear();
    shell.release("read_live_products");
    await waitFor(() => expect(apply().disabled).toBe(false));
    expect(shell.count("read_live_products")).toBe(1);
    expect(planCalls().at(-1)!.metaobjectLabels).toEqual([label]);
  });
});
