import { beforeEach, describe, expect, it, vi } from "vitest";
import { forgetOpenStores } from "../shell/store";
import { FakeShell } from "../test/fakeShell";
import { loadPendingChains, savePendingChains, type PendingChain } from "./pendingPhases";

let fake: FakeShell;
beforeEach(() => {
  forgetOpenStores();
  fake = new FakeShell().install();
  vi.restoreAllMocks();
});

const chain: PendingChain = {
  domain: "alpha.myshopify.com",
  kind: "collections_import",
  afterId: "gid://shopify/BulkOperation/7",
  afterLabel: "Create collections",
  ops: [
    { mutation: "m", jsonl: '{"a":"é"}\n', label: "Update collections", lineSources: [{ line: 1, rows: [2] }] as never },
    {
      mutation: "m2",
      jsonl: "",
      label: "Delete collections",
      base: {
        kind: "collections",
        columns: ["title"],
        lines: [
          { target: "gid://shopify/Collection/1", label: "sale", variants: false, cells: [{ owner: "gid://shopify/Collection/1", column: "title", value: null }] },
          { target: "", label: "", variants: false, cells: [], unknown: "it creates a collection" },
        ],
      },
    },
  ],
  state: "waiting",
};

describe("the kept import phases", () => {
  it("are read back as written, later writes winning, and an empty list leaves no key", async () => {
    void savePendingChains([{ ...chain, afterId: "old" }]);
    expect(await savePendingChains([chain])).toBe(true);
    expect(fake.calls.filter(([c]) => c === "plugin:store|load").map(([, a]) => a.path)).toContain("import-phases.json");
    expect(await loadPendingChains()).toEqual([chain]);
    await savePendingChains([]);
    expect(fake.file.has("importPhases")).toBe(false);
    expect(await loadPendingChains()).toEqual([]);
  });

  it("leave out a damaged record with a log line and keep the others", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const damaged = [
      { ...chain, ops: [] },
      { ...chain, kind: "translations_import" },
      { ...chain, ops: [{ mutation: "m", label: "x" }] },
      { ...chain, domain: 5 },
      "text",
      null,
      { ...chain, ops: [{ ...chain.ops[1], base: { ...chain.ops[1].base, lines: [{ target: 1 }] } }] },
      { ...chain, ops: [{ ...chain.ops[1], base: { ...chain.ops[1].base, kind: "translations" } }] },
    ];
    fake.file.set("importPhases", [damaged[0], chain, ...damaged.slice(1)]);
    expect(await loadPendingChains()).toEqual([chain]);
    expect(warn.mock.calls.map(([m]) => m)).toEqual([1, 3, 4, 5, 6, 7, 8, 9].map((n) => `[pendingPhases] saved import phase record ${n} is damaged; ignored`));
    fake.file.set("importPhases", { not: "a list" });
    expect(await loadPendingChains()).toEqual([]);
    expect(warn).toHaveBeenLastCalledWith("[pendingPhases] the saved import phases are not a list; ignored");
  });

  it("a file that cannot be read or written is said, never thrown", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.on("plugin:store|get", () => {
      throw "disk gone";
    });
    fake.on("plugin:store|save", () => {
      throw "disk full";
    });
    expect(await loadPendingChains()).toEqual([]);
    expect(await savePendingChains([chain])).toBe(false);
    expect(error.mock.calls.map(([m, e]) => [m, e])).toEqual([
      ["[pendingPhases] could not read the saved import phases:", "disk gone"],
      ["[pendingPhases] could not save the import phases:", "disk full"],
    ]);
  });
});
