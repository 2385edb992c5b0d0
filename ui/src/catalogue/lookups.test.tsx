import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { createQueryClient } from "../app/queryClient";
import { loadMetaobjectLabels, useProductMetafieldDefinitions, useStoreLabels } from "./lookups";

type Handler = (cmd: string, args: Record<string, unknown>) => unknown;
let calls: [string, Record<string, unknown>][] = [];
function installShell(handler: Handler) {
  calls = [];
  window.__QUILLNEST__ = {
    invoke: async (cmd, args = {}) => {
      calls.push([cmd, args]);
      return handler(cmd, args);
    },
  };
}
beforeEach(() => delete window.__QUILLNEST__);
afterEach(() => vi.restoreAllMocks());

const defs = (...types: string[]) => types.map((type, i) => ({ id: `d${i}`, type, name: type, metaobjectsCount: 1 }));
const mo = (type: string, n: number) => ({ id: `gid://shopify/Metaobject/${type}${n}`, handle: `${type}-${n}`, displayName: `${type} ${n}`, type });

describe("loadMetaobjectLabels", () => {
  it("fetches nothing for a store without definitions", async () => {
    installShell((cmd) => (cmd === "list_metaobject_definitions" ? [] : undefined));
    expect(await loadMetaobjectLabels("d", "t")).toEqual([]);
    expect(calls.map(([c]) => c)).toEqual(["list_metaobject_definitions"]);
  });

  it("keeps the labels of the types that could be fetched, in order, and warns for the others", async () => {
    installShell((cmd, args) => {
      if (cmd === "list_metaobject_definitions") return defs("season", "colour", "fabric");
      if (args.typeName === "colour") throw "Shopify API error: HTTP 500";
      return [mo(args.typeName as string, 1), mo(args.typeName as string, 2)];
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const labels = await loadMetaobjectLabels("d", "t");
    expect(labels.map((l) => l.handle)).toEqual(["season-1", "season-2", "fabric-1", "fabric-2"]);
    expect(labels[0]).toEqual({ gid: "gid://shopify/Metaobject/season1", displayName: "season 1", handle: "season-1" });
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe("[metaobjectCache] live fetch failed for type colour; skipping");
    expect(calls.filter(([c]) => c === "fetch_metaobjects").map(([, a]) => a)).toEqual(
      ["season", "colour", "fabric"].map((typeName) => ({ domain: "d", token: "t", typeName })),
    );
  });

  it("fails with the listing's error", async () => {
    installShell(() => {
      throw "Invalid Admin API access token. Please check your token.";
    });
    await expect(loadMetaobjectLabels("d", "t")).rejects.toBe("Invalid Admin API access token. Please check your token.");
  });
});

describe("definition queries", () => {
  const wrapper = (client: QueryClient) => ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );

  it("runs only with a domain and a token and keys the cache by domain", async () => {
    installShell(() => [{ id: "1", namespace: "custom", key: "a", name: "A", description: null, type: "boolean" }]);
    const client = new QueryClient();
    const empty = renderHook(() => useProductMetafieldDefinitions("shop.myshopify.com", ""), { wrapper: wrapper(client) });
    expect(empty.result.current.data).toBeUndefined();
    expect(empty.result.current.error).toBeNull();
    const { result, rerender } = renderHook(({ token }) => useProductMetafieldDefinitions("shop.myshopify.com", token), {
      wrapper: wrapper(client),
      initialProps: { token: "t1" },
    });
    await waitFor(() => expect(result.current.data).toHaveLength(1));
    rerender({ token: "t2" });
    expect(calls).toEqual([["get_product_metafield_definitions", { domain: "shop.myshopify.com", token: "t1" }]]);
    expect(client.getQueryData(["product-metafield-definitions", "shop.myshopify.com"])).toHaveLength(1);
  });
});

describe("useStoreLabels", () => {
  const wrapper = (client: QueryClient) => ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );

  it("never shows another store's labels, and the labels of the store last asked for win", async () => {
    let release: (() => void) | undefined;
    installShell((cmd, args) => {
      if (cmd === "get_access_scopes") return args.domain === "a" ? ["read_products"] : ["read_metaobjects", "write_products"];
      if (cmd === "list_metaobject_definitions") {
        if (args.domain === "b") return new Promise((r) => (release = () => r(defs("season"))));
        return defs("season");
      }
      return [mo(String(args.domain), 1)];
    });
    const { result, rerender } = renderHook(({ id }) => useStoreLabels(id, id, "tok"), { initialProps: { id: "a" }, wrapper: wrapper(new QueryClient()) });
    await waitFor(() => expect(result.current.labels.map((l) => l.handle)).toEqual(["a-1"]));
    expect(result.current).toMatchObject({ loading: false, lacksReadMetaobjects: true, lacksWriteProducts: true });
    rerender({ id: "b" });
    expect(result.current.labels).toEqual([]);
    await waitFor(() => expect(result.current.lacksReadMetaobjects).toBe(false));
    expect(result.current.loading).toBe(true);
    rerender({ id: "c" });
    await act(async () => release?.());
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.labels.map((l) => l.handle)).toEqual(["c-1"]);
  });

  it("two pages asking for one store's labels share one read, also on a later visit; a failure is said once", async () => {
    let release: (() => void) | undefined;
    let fail = false;
    installShell((cmd) => {
      if (cmd === "get_access_scopes") return ["read_metaobjects"];
      if (cmd === "list_metaobject_definitions") {
        if (fail) return Promise.reject("Shopify API error: HTTP 500");
        return new Promise((r) => (release = () => r(defs("season"))));
      }
      return [mo("s", 1)];
    });
    const client = createQueryClient();
    const first = renderHook(() => useStoreLabels("a", "a", "tok"), { wrapper: wrapper(client) });
    const second = renderHook(() => useStoreLabels("a", "a", "tok"), { wrapper: wrapper(client) });
    expect(second.result.current.loading).toBe(true);
    await act(async () => release?.());
    await waitFor(() => expect(second.result.current.labels).toHaveLength(1));
    expect(first.result.current.labels).toBe(second.result.current.labels);
    first.unmount();
    second.unmount();
    const again = renderHook(() => useStoreLabels("a", "a", "tok"), { wrapper: wrapper(client) });
    expect(again.result.current.labels).toHaveLength(1);
    expect(calls.filter(([c]) => c === "list_metaobject_definitions")).toHaveLength(1);

    fail = true;
    const other = renderHook(() => useStoreLabels("b", "b", "tok"), { wrapper: wrapper(client) });
    await waitFor(() => expect(other.result.current.error).toBe("Shopify API error: HTTP 500"));
    expect(other.result.current).toMatchObject({ loading: false, labels: [] });
    expect(calls.filter(([c, a]) => c === "list_metaobject_definitions" && a.domain === "b")).toHaveLength(1);
  });
});
