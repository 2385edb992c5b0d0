import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { Link } from "react-router";
import { forgetOpenStores } from "../shell/store";
import { pageStore, renderAt, setUpPageTests } from "../test/pageTest";
import ExportPage from "./ExportPage";

setUpPageTests();

const store = pageStore({ products: "12,345", variants: "5" });
const fetchBulkOperations = vi.fn(async () => {});
vi.mock("../stores", () => ({
  useCurrentStore: () => store,
  useStore: () => ({ fetchBulkOperations }),
}));

type Handler = (cmd: string, args: Record<string, unknown>) => unknown;
let calls: [string, Record<string, unknown>][] = [];
let handler: Handler = () => null;

beforeEach(() => {
  forgetOpenStores();
  calls = [];
  fetchBulkOperations.mockClear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  window.__QUILLNEST__ = {
    invoke: async (cmd, args = {}) => {
      calls.push([cmd, args]);
      return handler(cmd, args);
    },
  };
});
const definitions: Record<string, unknown> = {
  get_product_metafield_definitions: [
    { id: "1", namespace: "custom", key: "material", name: "Material", description: null, type: "single_line_text_field" },
  ],
  get_variant_metafield_definitions: [
    { id: "2", namespace: "custom", key: "size_note", name: "Size note", description: null, type: "single_line_text_field" },
  ],
  "plugin:store|load": 1,
  "plugin:store|get": [null, false],
};

function product(id: string, title: string) {
  return {
    id, title, handle: title.toLowerCase(), vendor: "Acme", productType: "Shirts", status: "ACTIVE", totalInventory: 4,
    imageUrl: null, imageAlt: null, price: "10.00", currency: "USD", description: null, tags: [], category: null,
    publishedAt: null, createdAt: null, updatedAt: null, compareAtPrice: null, weight: null, weightUnit: null,
    variantsCount: 1, metafields: {},
  };
}

const renderPage = () => renderAt("/export", <ExportPage />);
const exportButton = () => screen.getByTestId("export") as HTMLButtonElement;

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("ExportPage", () => {
  it("starts the export with the built query and headers, then shows the history", async () => {
    handler = (cmd) => definitions[cmd] ?? { id: "gid://shopify/BulkOperation/1" };
    renderPage();
    await waitFor(() => expect(screen.getByTestId("column-picker").textContent).toBe("7 of 33 columns"));
    expect(screen.getByTestId("search-text").textContent).toBe("status:active");
    fireEvent.click(screen.getByTestId("export"));
    await screen.findByRole("heading", { name: "History" });
    const [, args] = calls.find(([c]) => c === "start_bulk_export")!;
    expect(args).toMatchObject({
      domain: store.domain,
      token: store.token,
      columns: ["handle", "title", "vendor", "productType", "status", "totalInventory", "price"],
      includeVariants: false,
      includeRowHash: true,
    });
    expect(String(args.shopifyQuery).split("\n")[1]).toBe('  products(query: "status:active") {');
    expect(fetchBulkOperations).toHaveBeenCalledTimes(1);
  });

  it("keeps the merchant's choices across a trip to the history, and the next export is made with them", async () => {
    handler = (cmd) => definitions[cmd] ?? { id: "gid://shopify/BulkOperation/1" };
    renderAt(
      "/export",
      <ExportPage />,
      <>
        <h1>History</h1>
        <Link to="/export">Export</Link>
      </>,
    );
    await waitFor(() => expect(screen.getByTestId("column-picker").textContent).toBe("7 of 33 columns"));
    fireEvent.click(screen.getByTestId("column-picker"));
    fireEvent.click(await screen.findByText("SKU"));
    fireEvent.click(screen.getByTestId("include-row-hash"));
    fireEvent.change(screen.getByTestId("sample-size"), { target: { value: "25" } });
    fireEvent.click(screen.getByRole("button", { name: /Remove rule/ }));
    await waitFor(() => expect(screen.queryByTestId("search-text")).toBeNull());
    fireEvent.click(exportButton());
    await screen.findByRole("heading", { name: "History" });

    fireEvent.click(screen.getByRole("link", { name: "Export" }));
    await waitFor(() => expect(screen.getByTestId("column-picker").textContent).toBe("8 of 33 columns"));
    expect(screen.getByTestId("include-variants").getAttribute("data-state")).toBe("checked");
    expect(screen.getByTestId("include-row-hash").getAttribute("data-state")).toBe("unchecked");
    expect((screen.getByTestId("sample-size") as HTMLInputElement).value).toBe("25");
    expect(screen.queryByTestId("search-text")).toBeNull();
    fireEvent.click(exportButton());
    await screen.findByRole("heading", { name: "History" });
    const exports = calls.filter(([c]) => c === "start_bulk_export").map(([, a]) => a);
    expect(exports.map((a) => [a.includeVariants, a.includeRowHash, (a.columns as string[]).includes("sku")])).toEqual([
      [true, false, true],
      [true, false, true],
    ]);
  });

  it("shows a refused export and keeps the page", async () => {
    handler = (cmd) => {
      if (cmd === "start_bulk_export") throw "Bulk export rejected: Invalid bulk query";
      return definitions[cmd] ?? null;
    };
    vi.spyOn(console, "error").mockImplementation(() => {});
    renderPage();
    await waitFor(() => expect(exportButton().disabled).toBe(false));
    fireEvent.click(exportButton());
    expect((await screen.findByTestId("export-error")).textContent).toBe("Bulk export rejected: Invalid bulk query");
    expect(screen.getByTestId("export").textContent).toBe("Export all to CSV");
    expect(fetchBulkOperations).not.toHaveBeenCalled();
  });

  it("previews the newest dry run only, with the clamped sample size", async () => {
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    const answers = [first, second];
    handler = (cmd) => (cmd === "search_products" ? answers.shift()!.promise : cmd === "count_products" ? 2 : (definitions[cmd] ?? null));
    renderPage();
    expect(screen.getByText("Run a dry run to preview matching products.")).toBeTruthy();
    fireEvent.change(screen.getByTestId("sample-size"), { target: { value: "80" } });
    fireEvent.click(screen.getByTestId("dry-run"));
    expect(await screen.findByText("Fetching preview from Shopify…")).toBeTruthy();
    fireEvent.click(screen.getByTestId("dry-run"));
    await act(async () => second.resolve([product("gid://shopify/Product/2", "Newer")]));
    await act(async () => first.resolve([product("gid://shopify/Product/1", "Older"), product("gid://shopify/Product/3", "X")]));
    const preview = await screen.findByTestId("preview");
    expect(within(preview).getByText("Showing 1 row of 1 product")).toBeTruthy();
    // The total is what the filter it shows matches, not the whole catalogue.
    expect(within(preview).getByTestId("preview-total").textContent).toBe("Under this filter: 2 products · est. CSV ≈ 0.1 MB");
    expect(within(preview).queryByText("Older")).toBeNull();
    expect(within(preview).getByText("Newer")).toBeTruthy();
    expect(within(preview).getByText("active")).toBeTruthy();
    const searches = calls.filter(([c]) => c === "search_products").map(([, a]) => a);
    expect(searches[0]).toEqual({
      domain: store.domain, token: store.token, query: "status:active", first: 50, includeVariants: false, includeVariantMetafields: false,
      productMetafieldKeys: [], variantMetafieldKeys: [], progressId: expect.stringMatching(/^preview-/),
    });
    // The total is read again, under the same filter, with each dry run.
    expect(calls.filter(([c]) => c === "count_products").map(([, a]) => a)).toEqual([
      { domain: store.domain, token: store.token, query: "status:active" },
      { domain: store.domain, token: store.token, query: "status:active" },
    ]);
  });

  it.each([
    ["an emptied filter", true, 12345, "Catalog total: 12,345 products · est. CSV ≈ 5.7 MB"],
    ["a count that failed", false, null, "Catalog total: 12,345 products (the count under this filter could not be read) · est. CSV ≈ 5.7 MB"],
  ])("under %s the preview says the catalogue's total", async (_, emptied, matching, text) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    handler = (cmd) => {
      if (cmd === "search_products") return [];
      if (cmd === "count_products") {
        if (matching === null) throw new Error("the store is busy");
        return matching;
      }
      return definitions[cmd] ?? null;
    };
    renderPage();
    if (emptied) {
      fireEvent.click(screen.getByRole("button", { name: /Remove rule/ }));
      await waitFor(() => expect(screen.queryByTestId("search-text")).toBeNull());
    }
    fireEvent.click(screen.getByTestId("dry-run"));
    expect((await screen.findByTestId("preview-total")).textContent).toBe(text);
  });

  it("says while the preview waits for the store's request limit, and no more once the wait is over", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    try {
      const search = deferred<unknown>();
      let progress: unknown = { done: 0, total: 0, bucketWait: 16 };
      handler = (cmd) =>
        cmd === "search_products" ? search.promise : cmd === "read_progress" ? progress : cmd === "count_products" ? 2 : (definitions[cmd] ?? null);
      renderPage();
      fireEvent.click(screen.getByTestId("dry-run"));
      expect(screen.queryByTestId("preview-wait")).toBeNull();
      await act(async () => vi.advanceTimersByTimeAsync(400));
      expect(screen.getByTestId("preview-wait").textContent).toBe("The store's requests are waiting for the store's request limit, about 16 seconds.");
      const asked = calls.find(([c]) => c === "read_progress")![1];
      expect(asked).toEqual({ progressId: calls.find(([c]) => c === "search_products")![1].progressId });
      progress = { done: 0, total: 0 };
      await act(async () => vi.advanceTimersByTimeAsync(400));
      expect(screen.queryByTestId("preview-wait")).toBeNull();
      expect(screen.getByText("Fetching preview from Shopify…")).toBeTruthy();
      await act(async () => search.resolve([]));
      expect(screen.getByTestId("preview-total").textContent).toBe("Under this filter: 2 products · est. CSV ≈ 0.1 MB");
    } finally {
      vi.useRealTimers();
    }
  });

  it("probes the image count, caps it, and falls back to one slot when the probe fails", async () => {
    let probe: () => unknown = () => 400;
    handler = (cmd) => (cmd === "probe_max_image_count" ? probe() : (definitions[cmd] ?? null));
    renderPage();
    const count = screen.getByTestId("image-count") as HTMLInputElement;
    expect(count.disabled).toBe(true);
    fireEvent.click(screen.getByTestId("include-images"));
    await waitFor(() => expect(count.value).toBe("250"));
    expect(calls.find(([c]) => c === "probe_max_image_count")![1]).toEqual({ domain: store.domain, token: store.token, filter: "status:active" });
    fireEvent.click(screen.getByTestId("include-images"));
    fireEvent.change(count, { target: { value: "0" } });
    probe = () => {
      throw "probe: no products in response";
    };
    vi.spyOn(console, "warn").mockImplementation(() => {});
    fireEvent.click(screen.getByTestId("include-images"));
    expect(await screen.findByText("probe failed — set manually")).toBeTruthy();
    expect(count.value).toBe("1");
    fireEvent.click(screen.getByTestId("export"));
    await waitFor(() => expect(calls.some(([c]) => c === "start_bulk_export")).toBe(true));
    const [, args] = calls.find(([c]) => c === "start_bulk_export")!;
    expect((args.columns as string[]).slice(-2)).toEqual(["image1Src", "image1Alt"]);
    expect(String(args.shopifyQuery)).toContain("first: 1)");
  });

  it.each([
    ["arrive", (d: ReturnType<typeof deferred<unknown>>, cmd: string) => d.resolve(definitions[cmd])],
    ["fail", (d: ReturnType<typeof deferred<unknown>>) => d.reject("Network error connecting to shop: timed out")],
  ])("keeps the export button disabled until the metafield definitions %s", async (_, settle) => {
    const held = new Map<string, ReturnType<typeof deferred<unknown>>>();
    handler = (cmd) => {
      if (!cmd.endsWith("_metafield_definitions")) return definitions[cmd] ?? { id: "gid://shopify/BulkOperation/1" };
      const d = deferred<unknown>();
      held.set(cmd, d);
      return d.promise;
    };
    renderPage();
    await waitFor(() => expect(held.size).toBe(2));
    expect(screen.getByText("Loading metafields…")).toBeTruthy();
    fireEvent.click(exportButton());
    expect(exportButton().disabled).toBe(true);
    // One list in is not enough: the variant columns come from the other.
    await act(async () => settle(held.get("get_product_metafield_definitions")!, "get_product_metafield_definitions"));
    expect(exportButton().disabled).toBe(true);
    await act(async () => settle(held.get("get_variant_metafield_definitions")!, "get_variant_metafield_definitions"));
    await waitFor(() => expect(exportButton().disabled).toBe(false));
    expect(calls.some(([c]) => c === "start_bulk_export")).toBe(false);
  });

  it("a probe answer that arrives after images were unticked still sets the count", async () => {
    const probe = deferred<unknown>();
    handler = (cmd) => (cmd === "probe_max_image_count" ? probe.promise : (definitions[cmd] ?? null));
    renderPage();
    const count = screen.getByTestId("image-count") as HTMLInputElement;
    fireEvent.click(screen.getByTestId("include-images"));
    expect(await screen.findByText("probing…")).toBeTruthy();
    fireEvent.click(screen.getByTestId("include-images"));
    await act(async () => probe.resolve(12));
    expect(count.value).toBe("12");
    expect(count.disabled).toBe(true);
    expect(screen.queryByText("probing…")).toBeNull();
    expect(screen.getByText("(image slots)")).toBeTruthy();
  });

  // A saved query that chose a column of each metafield owner, while one
  // owner's definitions fail to load: that column is unknown, so the export
  // waits for a retry instead of leaving it out.
  it.each([
    ["variant", "get_variant_metafield_definitions", "variant-definitions-error", "Failed to load variant metafields: ", "variantMetafields.custom.size_note"],
    ["product", "get_product_metafield_definitions", "product-definitions-error", "Failed to load metafields: ", "metafields.custom.material"],
  ])("a failed %s definitions load is shown with a retry; the export waits for it", async (_, failing, errorId, text, column) => {
    const saved = {
      id: "q1", name: "With metafields", query: { combinator: "and", rules: [] },
      columns: ["title", "metafields.custom.material", "variantMetafields.custom.size_note"],
    };
    let fail = true;
    handler = (cmd, args) => {
      if (cmd === failing && fail) throw "Network error: connection reset by peer";
      if (cmd === "plugin:store|get" && args.key === `exportQueries_${store.id}`) return [[saved], true];
      return definitions[cmd] ?? { id: "gid://shopify/BulkOperation/1" };
    };
    renderPage();
    const failure = await screen.findByTestId(errorId);
    expect(failure.textContent).toContain(text + "Network error: connection reset by peer");
    // Nothing chosen needs the missing definitions yet: the export works.
    await waitFor(() => expect(exportButton().disabled).toBe(false));

    fireEvent.click(screen.getByTestId("saved-queries-list"));
    fireEvent.click(await screen.findByText("With metafields"));
    await waitFor(() => expect(exportButton().disabled).toBe(true));
    expect(failure.textContent).toContain(`the chosen column ${column} would be left out`);

    fail = false;
    fireEvent.click(within(failure).getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(screen.queryByTestId(errorId)).toBeNull());
    await waitFor(() => expect(exportButton().disabled).toBe(false));
    fireEvent.click(exportButton());
    await screen.findByRole("heading", { name: "History" });
    const [, args] = calls.find(([c]) => c === "start_bulk_export")!;
    expect(args.columns).toContain(column);
  });

  it("switches variants on and locks them while a variant-only column is chosen", async () => {
    handler = (cmd) => definitions[cmd] ?? null;
    renderPage();
    const variants = screen.getByTestId("include-variants");
    fireEvent.click(variants);
    fireEvent.click(variants);
    expect(variants.getAttribute("data-state")).toBe("unchecked");
    fireEvent.click(screen.getByTestId("column-picker"));
    fireEvent.click(await screen.findByText("SKU"));
    expect(variants.getAttribute("data-state")).toBe("checked");
    expect((variants as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("(auto)")).toBeTruthy();
    fireEvent.click(screen.getByText("SKU"));
    expect(variants.getAttribute("data-state")).toBe("unchecked");
    expect(screen.getByText("(one row per variant)")).toBeTruthy();
  });
});
