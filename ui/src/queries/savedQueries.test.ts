import { beforeEach, describe, expect, it, vi } from "vitest";
import { forgetOpenStores } from "../shell/store";
import { defaultExportFilter } from "../export/filterRules";
import {
  loadSavedQueries,
  newSavedQueryId,
  removeSavedQuery,
  saveSavedQueries,
  savedQueriesKey,
  upsertSavedQuery,
  type SavedQuery,
} from "./savedQueries";
import { installShell } from "../test/fakeShell";

beforeEach(() => {
  forgetOpenStores();
  delete window.__QUILLNEST__;
  vi.restoreAllMocks();
});

const filter = defaultExportFilter();
const entry = (id: string, name: string): SavedQuery => ({ id, name, query: filter, columns: ["title"] });

describe("saved query lists", () => {
  it.each([
    ["s1", undefined, "exportQueries_s1"],
    ["s1", "", "exportQueries_s1"],
    ["s1", "products", "exportQueries_s1"],
    ["s1", "collections", "exportQueries_collections_s1"],
  ])("key of %s in %j", (store, ns, key) => {
    expect(savedQueriesKey(store, ns)).toBe(key);
  });

  it("makes short base-36 ids", () => {
    expect(newSavedQueryId(() => 0.123456789)).toBe((0.123456789).toString(36).slice(2, 9));
    expect(newSavedQueryId()).toMatch(/^[0-9a-z]{1,7}$/);
  });

  it("overwrites by exact trimmed name in place and appends otherwise", () => {
    const list = [entry("a", "Sale"), entry("b", "Apparel")];
    const other = { combinator: "or", rules: [] };
    const over = upsertSavedQuery(list, "  Sale ", other, ["vendor"], () => "new")!;
    expect(over.map((q) => [q.id, q.name, q.columns])).toEqual([["a", "Sale", ["vendor"]], ["b", "Apparel", ["title"]]]);
    expect(over[0].query).toBe(other);
    const added = upsertSavedQuery(list, "sale", filter, ["title"], () => "new")!;
    expect(added.map((q) => q.id)).toEqual(["a", "b", "new"]);
    expect(upsertSavedQuery(list, "   ", filter, [])).toBeUndefined();
    expect(removeSavedQuery(added, "a").map((q) => q.id)).toEqual(["b", "new"]);
  });

  it("reads and writes the store's key in the settings file", async () => {
    const data = new Map<string, unknown>();
    const calls = installShell((cmd, args) => {
      if (cmd === "plugin:store|load") return 3;
      const key = args.key as string;
      if (cmd === "plugin:store|get") return data.has(key) ? [data.get(key), true] : [null, false];
      if (cmd === "plugin:store|set") data.set(key, args.value);
      return null;
    });
    expect(await loadSavedQueries("s1")).toEqual([]);
    await saveSavedQueries("s1", [entry("a", "Sale")]);
    await saveSavedQueries("s1", [entry("c", "Smart")], "collections");
    expect(calls.slice(-2)).toEqual([
      ["plugin:store|set", { rid: 3, key: "exportQueries_collections_s1", value: [entry("c", "Smart")] }],
      ["plugin:store|save", { rid: 3 }],
    ]);
    expect(await loadSavedQueries("s1")).toEqual([entry("a", "Sale")]);
    expect(await loadSavedQueries("s2")).toEqual([]);
  });

  it("reads failures as an empty list and logs failed writes", async () => {
    installShell((cmd) => {
      if (cmd === "plugin:store|load") return 1;
      if (cmd === "plugin:store|get") return [{ not: "a list" }, true];
      throw "disk full";
    });
    expect(await loadSavedQueries("s1")).toEqual([]);
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(saveSavedQueries("s1", [])).resolves.toBe("disk full");
    expect(err).toHaveBeenCalledWith("Failed to save export queries:", "disk full");
    installShell(() => {
      throw "no store";
    });
    forgetOpenStores();
    expect(await loadSavedQueries("s1")).toEqual([]);
  });
});
