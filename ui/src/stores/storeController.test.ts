import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { forgetOpenStores } from "../shell/store";
import { forgetPermission } from "../shell/notify";
import { FakeShell, op, shop } from "../test/fakeShell";
import type { BulkOperation } from "../generated/commands";
import type { FollowupImportOp } from "./watch";
import { createStoreController, isAuthFailure, type StoreController } from "./storeController";

const A = "alpha.myshopify.com";
const B = "beta.myshopify.com";
let fake: FakeShell;
let ctl: StoreController;

const flush = () => vi.advanceTimersByTimeAsync(0);
const state = () => ctl.getState();

function saved(...domains: string[]) {
  fake.file.set(
    "stores",
    domains.map((d, i) => ({ ...shop(d, { name: d.split(".")[0] }), token: undefined, initials: "X", grad: ["a", "b"], n: i })),
  );
  for (const d of domains) fake.tokens[d] = `tok-${d}`;
}

async function startWith(current: string | null, ...domains: string[]) {
  saved(...domains);
  if (current) fake.file.set("currentStoreId", current);
  ctl = createStoreController({ systemDark: false });
  await ctl.start();
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers();
  forgetOpenStores();
  forgetPermission();
  fake = new FakeShell().install();
  fake.on("verify_store", (a) => shop(a.domain as string, { token: a.token as string, name: (a.domain as string).split(".")[0] }));
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  ctl?.stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("start-up", () => {
  it("opens the saved current store with its token from the keyring", async () => {
    await startWith(A, A, B);
    expect(state().loading).toBe(false);
    expect(state().currentStore?.id).toBe(A);
    expect(state().currentStore?.token).toBe(`tok-${A}`);
    expect(state().stores.map((s) => s.token)).toEqual([`tok-${A}`, `tok-${B}`]);
    expect(state().lastSyncedTime).not.toBeNull();
  });

  it("drops a saved id that names no store and shows the picker; no stores shows the form", async () => {
    await startWith("gone.myshopify.com", A);
    expect(state().currentStore).toBeNull();
    expect(state().authStep).toBe("select");
    expect(fake.file.has("currentStoreId")).toBe(false);
    ctl.stop();

    forgetOpenStores();
    fake = new FakeShell().install();
    ctl = createStoreController({ systemDark: true });
    await ctl.start();
    expect(state().authStep).toBe("connect");
    expect(state().dark).toBe(true);
    expect(fake.count("load_all_tokens")).toBe(0);
  });

  it.each([
    [{ theme: "dark", accent: "rose", density: "comfortable" }, { dark: true, accent: "rose", density: "comfortable" }],
    [{ theme: "light", accent: "", density: "cosy" }, { dark: false, accent: "violet", density: "compact" }],
    [{ theme: "sepia" }, { dark: true, accent: "violet", density: "compact" }],
  ])("reads the appearance %j", async (file, expected) => {
    for (const [k, v] of Object.entries(file)) fake.file.set(k, v);
    ctl = createStoreController({ systemDark: true });
    await ctl.start();
    expect({ dark: state().dark, accent: state().accent, density: state().density }).toEqual(expected);
  });
});

describe("saved stores", () => {
  it("connecting saves the profile without its token, the token in the keyring, and reconnecting moves it to the end", async () => {
    ctl = createStoreController({ systemDark: false });
    await ctl.start();
    await ctl.handleAuthSuccess(shop(A, { token: "t1", name: "Alpha Goods" }));
    await ctl.handleAuthSuccess(shop(B, { token: "t2", name: "Beta" }));
    await ctl.handleAuthSuccess(shop(A, { token: "t3", name: "Alpha Goods" }));
    const list = fake.file.get("stores") as Record<string, unknown>[];
    expect(list.map((s) => s.id)).toEqual([B, A]);
    expect(list.every((s) => !("token" in s))).toBe(true);
    expect(JSON.stringify([...fake.file.values()])).not.toContain("t3");
    expect(list[1]).toMatchObject({ initials: "AG", grad: ["hsl(217 75% 52%)", "hsl(221 70% 42%)"] });
    expect(fake.tokens[A]).toBe("t3");
    expect(fake.file.get("currentStoreId")).toBe(A);
    expect(state().currentStore).toMatchObject({ id: A, token: "t3" });
  });

  it("a token that cannot be stored saves nothing and fails the connection", async () => {
    ctl = createStoreController({ systemDark: false });
    await ctl.start();
    fake.on("save_token", () => {
      throw "No keyring is available";
    });
    await expect(ctl.handleAuthSuccess(shop(A, { token: "t1" }))).rejects.toBe("No keyring is available");
    expect(fake.file.has("stores")).toBe(false);
    expect(state().currentStore).toBeNull();
  });

  it("removing the current store moves the saved id, keeps saved queries, and the last one deletes the key", async () => {
    await startWith(A, A, B);
    fake.file.set(`exportQueries_${A}`, [{ name: "q" }]);
    fake.on("delete_token", () => {
      throw "keyring locked";
    });
    await ctl.removeStore(A);
    expect(state().currentStore).toBeNull();
    expect(state().stores.map((s) => s.id)).toEqual([B]);
    expect(fake.file.get("currentStoreId")).toBe(B);
    expect(fake.file.get(`exportQueries_${A}`)).toEqual([{ name: "q" }]);
    expect(console.error).toHaveBeenCalledWith("[storeService] could not delete keychain entry:", "keyring locked");
    await ctl.removeStore(B);
    expect(fake.file.has("currentStoreId")).toBe(false);
    expect(state().authStep).toBe("connect");
    // Each removed store's kept exports go with it, even when its keyring entry could not be deleted.
    expect(fake.calls.filter(([c]) => c === "forget_kept_exports").map(([, a]) => a)).toEqual([{ domain: A }, { domain: B }]);
  });

  it("re-authentication prefills the primary domain and a disconnect keeps the saved id", async () => {
    saved(A);
    (fake.file.get("stores") as Record<string, unknown>[])[0].primaryDomain = "shop.example.com";
    fake.file.set("currentStoreId", A);
    fake.on("verify_store", (a) => shop(A, { token: a.token as string, primaryDomain: "shop.example.com" }));
    ctl = createStoreController({ systemDark: false });
    await ctl.start();
    ctl.reauthStore(A);
    expect(state()).toMatchObject({ prefilledShop: "shop.example.com", currentStore: null, authStep: "connect" });
    await ctl.switchStore(A);
    ctl.disconnectStore();
    expect(fake.file.get("currentStoreId")).toBe(A);
  });
});

describe("a failed write of the settings file", () => {
  it("is said until a later write succeeds; the choice holds meanwhile", async () => {
    await startWith(A, A, B);
    fake.on("plugin:store|save", () => {
      throw "No space left on device";
    });
    await ctl.toggleTheme(true);
    expect(state().dark).toBe(true);
    expect(state().saveFailure).toBe("The theme setting could not be saved: No space left on device. This window keeps it, and the next setting that saves writes it too.");
    ctl.dismissSaveFailure();
    expect(state().saveFailure).toBeNull();
    await ctl.updateDensity("comfortable");
    expect(state().saveFailure).toBe("The density setting could not be saved: No space left on device. This window keeps it, and the next setting that saves writes it too.");

    // The next write saves the whole file, the earlier choices with it.
    fake.on("plugin:store|save", () => {});
    await ctl.updateAccent("rose");
    expect(state().saveFailure).toBeNull();
    expect([fake.file.get("theme"), fake.file.get("density"), fake.file.get("accent")]).toEqual(["dark", "comfortable", "rose"]);
  });

  it("that never reached the file's store says it holds only in this window", async () => {
    await startWith(A, A, B);
    fake.on("plugin:store|set", () => {
      throw "Permission denied";
    });
    await ctl.toggleTheme(true);
    expect(state().dark).toBe(true);
    expect(state().saveFailure).toBe("The theme setting could not be saved: Permission denied. It holds until the window closes.");
  });

  it("of a connection is said too; the store opens", async () => {
    ctl = createStoreController({ systemDark: false });
    await ctl.start();
    fake.on("plugin:store|save", () => {
      throw "Read-only file system";
    });
    await ctl.handleAuthSuccess(shop(A, { token: "t1" }));
    expect(state().currentStore?.id).toBe(A);
    expect(state().saveFailure).toBe("The open store could not be saved: Read-only file system. This window keeps it, and the next setting that saves writes it too.");
    expect(fake.tokens[A]).toBe("t1");
  });
});

describe("leaving a re-authentication", () => {
  // Each way out of the prefilled form, then the way back to the connect form.
  it.each([
    ["Your stores, then Connect a new store", () => (ctl.setAuthStep("select"), ctl.setAuthStep("connect"))],
    ["Your stores, a store, then Connect a store", async () => (ctl.setAuthStep("select"), await ctl.switchStore(B), ctl.disconnectStore())],
    ["a switch from elsewhere, then Connect a store", async () => (await ctl.switchStore(A), ctl.disconnectStore())],
  ])("%s opens an empty form", async (_, leave) => {
    await startWith(A, A, B);
    ctl.reauthStore(A);
    ctl.handleAuthFailure("Invalid Admin API access token. Please check your token.");
    expect(state()).toMatchObject({ prefilledShop: A, authStep: "connect" });
    await leave();
    expect(state()).toMatchObject({ prefilledShop: null, authError: null, authStep: "connect", currentStore: null });
  });
});

describe("the poll", () => {
  it("verifies and lists at once, then every 60 s, every 10 s while an operation runs", async () => {
    await startWith(A, A);
    expect([fake.count("verify_store"), fake.count("get_bulk_operations")]).toEqual([1, 1]);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(fake.count("verify_store")).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.count("verify_store")).toBe(2);

    fake.on("get_bulk_operations", () => [op(1, "Running")]);
    await ctl.fetchBulkOperations();
    await flush();
    // The answer changed: an immediate tick, then the 10 s cadence.
    expect(fake.count("verify_store")).toBe(3);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.count("verify_store")).toBe(4);

    fake.on("get_bulk_operations", () => [op(1, "Completed")]);
    await vi.advanceTimersByTimeAsync(10_000);
    await flush();
    const after = fake.count("verify_store");
    await vi.advanceTimersByTimeAsync(59_999);
    expect(fake.count("verify_store")).toBe(after);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.count("verify_store")).toBe(after + 1);
  });

  it("skips a tick while the previous one waits, and stops without a store", async () => {
    fake.hold("verify_store");
    await startWith(A, A);
    await vi.advanceTimersByTimeAsync(180_000);
    expect(fake.count("verify_store")).toBe(1);
    fake.release("verify_store");
    await flush();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fake.count("verify_store")).toBe(2);
    fake.release("verify_store");
    await flush();

    ctl.disconnectStore();
    await vi.advanceTimersByTimeAsync(300_000);
    expect(fake.count("verify_store")).toBe(2);
  });

  it("a switch empties the list until the new store's own arrives; a failed first fetch leaves it empty", async () => {
    fake.on("get_bulk_operations", () => [op(1, "Completed"), op(2, "Running")]);
    await startWith(A, A, B);
    expect(state().jobs).toHaveLength(2);
    fake.hold("get_bulk_operations");
    await ctl.switchStore(B);
    expect(state().jobs).toEqual([]);
    fake.release("get_bulk_operations", "Network error connecting to shop: timed out", true);
    await flush();
    expect(state().jobs).toEqual([]);
    // The next store's own list applies; so does its token change.
    await vi.advanceTimersByTimeAsync(60_000);
    fake.release("get_bulk_operations", [op(5, "Completed")]);
    await flush();
    expect(state().jobs.map((j) => j.name)).toEqual(["Bulk Operation #5"]);
    await ctl.handleAuthSuccess(shop(B, { token: "renewed" }));
    expect(state().jobs).toEqual([]);
  });

  it("restarts for another store or token", async () => {
    await startWith(A, A, B);
    await ctl.switchStore(B);
    await flush();
    expect(fake.calls.filter(([c]) => c === "verify_store").map(([, a]) => a.domain)).toEqual([A, B]);
  });

  it("drops replies made for a store that is no longer current", async () => {
    fake.hold("verify_store").hold("get_bulk_operations");
    await startWith(A, A, B);
    await ctl.switchStore(B);
    // A's answers arrive after the switch: a revoked token, an old list.
    fake.release("verify_store", "Invalid Admin API access token. Please check your token.", true);
    fake.release("get_bulk_operations", [op(9, "Running")]);
    await flush();
    expect(state().currentStore?.id).toBe(B);
    expect(state().jobs).toEqual([]);
    // B's own answers apply.
    fake.release("verify_store", shop(B, { token: `tok-${B}`, products: "7" }));
    fake.release("get_bulk_operations", [op(3, "Completed")]);
    await flush();
    expect(state().currentStore?.products).toBe("7");
    expect(state().jobs.map((j) => j.id)).toEqual([op(3, "Completed").id]);
  });

  it("keeps a newer list over an older one that answers late", async () => {
    await startWith(A, A);
    fake.hold("get_bulk_operations");
    const older = ctl.fetchBulkOperations();
    const newer = ctl.fetchBulkOperations();
    fake.held[1].resolve([op(2, "Completed"), op(1, "Completed")]);
    await newer;
    fake.held[0].resolve([op(1, "Running")]);
    await older;
    expect(state().jobs.map((j) => j.status)).toEqual(["Completed", "Completed"]);
  });

  it("a refresh merges the profile, saves it without the token, and never brings back a removed store", async () => {
    await startWith(A, A, B);
    fake.on("verify_store", (a) => shop(a.domain as string, { token: a.token as string, name: "Renamed", products: "9" }));
    expect(await ctl.refreshCurrentStore()).toBe(true);
    const rec = state().currentStore!;
    expect(rec).toMatchObject({ id: A, name: "Renamed", products: "9", initials: "X", token: `tok-${A}` });
    expect((fake.file.get("stores") as Record<string, unknown>[])[0]).not.toHaveProperty("token");

    fake.hold("verify_store");
    const late = ctl.refreshCurrentStore();
    await ctl.removeStore(A);
    fake.held[0].resolve(shop(A, { token: `tok-${A}` }));
    expect(await late).toBe(false);
    expect((fake.file.get("stores") as { id: string }[]).map((s) => s.id)).toEqual([B]);
  });
});

describe("the token check", () => {
  it.each([
    ["Invalid Admin API access token. Please check your token.", true],
    [
      "Forbidden (HTTP 403) — Admin API access token is missing scopes or was revoked. Reconnect the store with a token that has read_products, write_products, read_metaobjects and read_metaobject_definitions.",
      true,
    ],
    ["Shopify API error: HTTP 401 Unauthorized", true],
    ["Request forbidden by policy", true],
    ["Network error connecting to shop: timed out", false],
    ["Network error: Failed to connect to 127.0.0.1 port 4013", false],
    ["Shopify GraphQL error: Product 'Gift card 401' not found", false],
    ["Shopify API error: HTTP 503 Service Unavailable", false],
  ])("%s → %s", (text, expected) => {
    expect(isAuthFailure(text)).toBe(expected);
  });

  it("a refused token on refresh closes the store; a network failure keeps it", async () => {
    await startWith(A, A);
    fake.on("verify_store", () => {
      throw "Network error connecting to shop: connection refused";
    });
    expect(await ctl.refreshCurrentStore()).toBe(false);
    expect(state().currentStore?.id).toBe(A);
    fake.on("verify_store", () => {
      throw "Invalid Admin API access token. Please check your token.";
    });
    await ctl.refreshCurrentStore();
    expect(state()).toMatchObject({ currentStore: null, authStep: "connect" });
  });
});

describe("the operation watch", () => {
  const exportDone = (n: number) => ({ title: "Export finished", body: `Bulk Operation #${n} · 12 objects` });

  it("announces each finish once, never the baseline or an expiry", async () => {
    fake.on("get_bulk_operations", () => [op(1, "Completed"), op(2, "Failed")]);
    await startWith(A, A);
    expect(fake.notifications).toEqual([]);

    const lists = [
      [op(3, "Running"), op(4, "Running"), op(1, "Completed")],
      [op(3, "Completed"), op(4, "Expired"), op(5, "Completed"), op(1, "Completed")],
      [op(3, "Completed"), op(5, "Completed"), op(6, "Cancelled", { type: "Import" })],
    ];
    for (const list of lists) {
      fake.on("get_bulk_operations", () => list);
      await ctl.fetchBulkOperations();
    }
    expect(fake.notifications).toEqual([
      exportDone(3),
      exportDone(5),
      { title: "Import cancelled", body: "Bulk Operation #6" },
    ]);
  });

  it("sorts jobs newest first with unreadable times last", async () => {
    fake.on("get_bulk_operations", () => [op(1, "Completed"), op(2, "Completed", { createdAt: "soon" }), op(3, "Running")]);
    await startWith(A, A);
    expect(state().jobs.map((j) => j.id.split("/").pop())).toEqual(["3", "1", "2"]);
    expect(state().jobs[0]).toMatchObject({ type: "Export", count: "—", resultUrl: null, meta: null });
  });

  it("starts each queued phase when the one before completes, and skips the rest after a failure", async () => {
    let next = 100;
    fake.on("start_bulk_import", () => op(++next, "Created", { type: "Import" }));
    fake.on("get_bulk_operations", () => []);
    await startWith(A, A);
    const phases = [
      { mutation: "m2", jsonl: "j2", label: "Set metafields" },
      { mutation: "m3", jsonl: "j3", label: "Delete products" },
    ];
    fake.on("get_bulk_operations", () => [op(50, "Running", { type: "Import" })]);
    await ctl.fetchBulkOperations();
    ctl.queueFollowupImports(op(50, "").id, phases, "products_import");

    fake.on("get_bulk_operations", () => [op(50, "Completed", { type: "Import" })]);
    await ctl.fetchBulkOperations();
    await flush();
    const starts = fake.calls.filter(([c]) => c === "start_bulk_import").map(([, a]) => a);
    expect(starts).toEqual([
      { domain: A, token: `tok-${A}`, mutationString: "m2", jsonlContent: "j2", meta: { kind: "products_import", label: "Set metafields" } },
    ]);
    expect(fake.notifications.slice(-1)).toEqual([{ title: "Set metafields queued", body: "Bulk Operation #101" }]);

    fake.on("get_bulk_operations", () => [op(101, "Failed", { type: "Import" }), op(50, "Completed", { type: "Import" })]);
    await ctl.fetchBulkOperations();
    await flush();
    expect(fake.count("start_bulk_import")).toBe(1);
    expect(fake.notifications.slice(-2)).toEqual([
      { title: "Import failed", body: "Bulk Operation #101" },
      { title: "Follow-on import skipped", body: "Previous op failed — skipped: Delete products." },
    ]);
  });

  it("a phase that cannot start ends its chain with a notification", async () => {
    fake.on("start_bulk_import", () => {
      throw "Bulk import rejected: busy";
    });
    await startWith(A, A);
    ctl.queueFollowupImports(op(7, "").id, [
      { mutation: "m", jsonl: "j", label: "Update collections" },
      { mutation: "m", jsonl: "j", label: "Delete collections" },
    ], "collections_import");
    fake.on("get_bulk_operations", () => [op(7, "Completed", { type: "Import" })]);
    await ctl.fetchBulkOperations();
    await flush();
    expect(fake.notifications.slice(-1)).toEqual([{ title: "Update collections failed", body: "Bulk import rejected: busy" }]);
    expect(console.error).toHaveBeenCalledWith("[StoreContext] queued follow-on import failed:", "Bulk import rejected: busy");
  });

  it("runs a chain whose operation had already finished in the first list", async () => {
    fake.on("start_bulk_import", () => op(200, "Created", { type: "Import" }));
    fake.hold("get_bulk_operations");
    await startWith(A, A);
    ctl.queueFollowupImports(op(8, "").id, [{ mutation: "m", jsonl: "j", label: "Delete variants" }], "products_import");
    fake.holding.clear();
    fake.release("get_bulk_operations", [op(8, "Completed", { type: "Import" })]);
    await flush();
    expect(fake.count("start_bulk_import")).toBe(1);
    expect(fake.notifications.map((n) => n.title)).toEqual(["Delete variants queued"]);
  });

  it("queues nothing without a store or phases", async () => {
    ctl = createStoreController({ systemDark: false });
    await ctl.start();
    ctl.queueFollowupImports("x", [{ mutation: "m", jsonl: "j", label: "L" }], "products_import");
    expect(console.warn).toHaveBeenCalledWith("[queueFollowupImports] no current store, dropping");
  });

  it("inspects each finished import once, and does not retry a failed inspection", async () => {
    let fail = true;
    fake.on("inspect_bulk_result", (a) => {
      if (a.url === "u2" && fail) throw "gone";
      return { totalLines: 5, successCount: 3, errorCount: 2, unparseableCount: 0, firstErrors: [] };
    });
    const list = [op(1, "Completed", { type: "Import", resultUrl: "u1" }), op(2, "Completed", { type: "Import", resultUrl: "u2" }), op(3, "Completed", { resultUrl: "u3" })];
    fake.on("get_bulk_operations", () => list);
    await startWith(A, A);
    fail = false;
    await ctl.fetchBulkOperations();
    await ctl.fetchBulkOperations();
    await flush();
    expect(fake.calls.filter(([c]) => c === "inspect_bulk_result").map(([, a]) => a.url)).toEqual(["u1", "u2"]);
    expect(state().importErrorCounts).toEqual({ [op(1, "").id]: 2 });
  });
});

describe("import phases kept across runs", () => {
  const P1 = "gid://shopify/Product/1";
  const P2 = "gid://shopify/Product/2";
  const column = "metafields.custom.material";
  // A line's cells of what it writes: the product's material.
  const line = (target: string, label: string, value: string | null) => ({
    target, label, variants: false, cells: [{ owner: target, column, value }],
  });
  const base = (...lines: ReturnType<typeof line>[]) => ({ kind: "products" as const, columns: [column], lines });
  const phases = [
    { mutation: "m2", jsonl: "j2a\nj2b", label: "Set metafields", base: base(line(P1, "shirt", "Cotton"), line(P2, "mug", "Clay")) },
    { mutation: "m3", jsonl: "j3", label: "Delete products", base: base(line(P2, "mug", "Clay")) },
  ];
  const upsert = (status: string) => op(50, status, { type: "Import", meta: { kind: "products_import", label: "Upsert products" } as never });
  const starts = () => fake.calls.filter(([c]) => c === "start_bulk_import").map(([, a]) => a);
  // The store now: the materials the phase_store_cells answer gives, by product.
  let now: Record<string, string | null>;

  beforeEach(() => {
    now = { [P1]: "Cotton", [P2]: "Clay" };
    fake.on("read_live_products", (a) => (a.products as { id: string }[]).map(({ id }) => ({ id, handle: "h", title: "T", variants: null })));
    fake.on("phase_store_cells", (a) => ({
      lines: (a.jsonl as string).split("\n").map((l) => (l.startsWith("j2a") ? line(P1, "shirt", now[P1]) : line(P2, "mug", now[P2]))),
      unread: [],
    }));
  });

  // A first run that applied a two-phase import and closed while its first phase ran.
  async function closedWhileRunning(ops: FollowupImportOp[] = phases) {
    fake.on("get_bulk_operations", () => [upsert("Running")]);
    await startWith(A, A, B);
    ctl.queueFollowupImports(op(50, "").id, ops, "products_import", "Upsert products");
    await flush();
    expect(ctl.closeQuestion()).toBe(`${ops.length} import phase${ops.length === 1 ? " has" : "s have"} not started yet. ${ops.length === 1 ? "It" : "They"} will be offered again when you open the program.`);
    ctl.stop();
    forgetOpenStores();
  }

  async function reopen(status: string | null, more: BulkOperation[] = []) {
    fake.on("get_bulk_operations", (a) => (a.domain === A ? [...more, ...(status ? [upsert(status)] : [])] : []));
    ctl = createStoreController({ systemDark: false });
    await ctl.start();
    await flush();
  }

  it("keeps the phases on disk without the token, offers them again, and Start reads the store and runs them in order", async () => {
    await closedWhileRunning();
    expect(JSON.stringify(fake.file.get("importPhases"))).not.toContain("tok-");
    expect(fake.file.get("importPhases")).toMatchObject([{ ops: [{ base: phases[0].base }, { base: phases[1].base }] }]);
    let next = 100;
    fake.on("start_bulk_import", () => op(++next, "Created", { type: "Import" }));
    await reopen("Completed");
    // Nothing starts by itself, and nothing waits on this run's close.
    expect(fake.count("start_bulk_import")).toBe(0);
    expect(ctl.closeQuestion()).toBeNull();
    expect(state().pendingImports).toEqual([
      {
        id: op(50, "").id,
        kind: "products_import",
        text: "Set metafields and Delete products were not started: the window closed before Upsert products finished",
        canStart: true,
        label: "Set metafields",
        labels: "Set metafields and Delete products",
      },
    ]);
    ctl.startPendingImport(op(50, "").id);
    await flush();
    expect(state().pendingImports).toEqual([]);
    // The store's current products of the phase, read in its columns, before it is sent.
    expect(fake.calls.find(([c]) => c === "read_live_products")![1]).toMatchObject({
      domain: A, token: `tok-${A}`, columns: [column], products: [{ id: P1, variants: false, variantsCount: null }, { id: P2, variants: false, variantsCount: null }],
    });
    expect(starts().map((a) => [a.token, a.mutationString, a.jsonlContent])).toEqual([[`tok-${A}`, "m2", "j2a\nj2b"]]);
    expect(state().phaseNotices).toEqual([]);
    // The rest now waits on the phase just started, on disk as well.
    expect(fake.file.get("importPhases")).toMatchObject([{ afterId: op(101, "").id, afterLabel: "Set metafields", ops: [{ label: "Delete products" }], state: "waiting" }]);
    expect(ctl.closeQuestion()).toBe("1 import phase has not started yet. It will be offered again when you open the program.");
    fake.on("get_bulk_operations", () => [op(101, "Completed", { type: "Import" }), upsert("Completed")]);
    await ctl.fetchBulkOperations();
    await flush();
    expect(starts().map((a) => a.mutationString)).toEqual(["m2", "m3"]);
    expect(fake.count("read_live_products")).toBe(2);
    expect(fake.file.has("importPhases")).toBe(false);
  });

  it("holds back and names the lines whose cells the store changed since the plan; the rest start", async () => {
    await closedWhileRunning();
    fake.on("start_bulk_import", () => op(101, "Created", { type: "Import" }));
    await reopen("Completed");
    now[P1] = "Wool";
    ctl.startPendingImport(op(50, "").id);
    await flush();
    expect(starts().map((a) => a.jsonlContent)).toEqual(["j2b"]);
    expect(state().phaseNotices).toMatchObject([
      {
        text: "Set metafields started without 1 product the store changed since the plan; it keeps the store's values:",
        items: [`product "shirt": ${column}: "Cotton" when planned, "Wool" in the store now`],
        reading: null,
        failed: false,
      },
    ]);
    expect(fake.notifications).toContainEqual({ title: "Set metafields: 1 product held back", body: `product "shirt": ${column}: "Cotton" when planned, "Wool" in the store now` });
    ctl.dismissPhaseNotice(state().phaseNotices[0].id);
    expect(state().phaseNotices).toEqual([]);

    // A phase whose every line the store changed sends nothing, and the next starts at once.
    ctl.stop();
    forgetOpenStores();
    fake.file.delete("importPhases");
    fake.calls.length = 0;
    await closedWhileRunning();
    await reopen("Completed");
    now = { [P1]: "Wool", [P2]: null };
    fake.on("start_bulk_import", () => op(102, "Created", { type: "Import" }));
    ctl.startPendingImport(op(50, "").id);
    await flush();
    expect(starts()).toEqual([]);
    expect(state().phaseNotices.map((n) => [n.text, n.items])).toEqual([
      [
        "Set metafields was not started: the store changed all 2 products it writes since the plan, and they keep the store's values:",
        [`product "shirt": ${column}: "Cotton" when planned, "Wool" in the store now`, `product "mug": ${column}: "Clay" when planned, no longer in the store`],
      ],
      ["Delete products was not started: the store changed the product it writes since the plan, and it keeps the store's values:", [`product "mug": ${column}: "Clay" when planned, no longer in the store`]],
    ]);
    expect(fake.file.has("importPhases")).toBe(false);
  });

  it("a store read that fails starts nothing and offers the phase again", async () => {
    await closedWhileRunning();
    await reopen("Completed");
    fake.on("read_live_products", () => {
      throw "Network error: connection refused";
    });
    ctl.startPendingImport(op(50, "").id);
    await flush();
    expect(fake.count("start_bulk_import")).toBe(0);
    expect(state().phaseNotices).toMatchObject([
      {
        text: "Set metafields was not started: reading the store's current products failed — Network error: connection refused. Start it again to read the store again.",
        failed: true,
      },
    ]);
    expect(state().pendingImports).toMatchObject([{ canStart: true }]);
  });

  it("Start of a chain whose phase still runs waits for it; Discard drops it; each store sees its own", async () => {
    await closedWhileRunning();
    fake.on("start_bulk_import", () => op(300, "Created", { type: "Import" }));
    await reopen("Running");
    expect(state().pendingImports.map((p) => p.canStart)).toEqual([true]);
    ctl.startPendingImport(op(50, "").id);
    expect(fake.count("start_bulk_import")).toBe(0);
    fake.on("get_bulk_operations", () => [upsert("Completed")]);
    await ctl.fetchBulkOperations();
    await flush();
    expect(fake.count("start_bulk_import")).toBe(1);

    ctl.stop();
    forgetOpenStores();
    fake.file.delete("importPhases");
    await closedWhileRunning();
    await reopen("Completed");
    await ctl.switchStore(B);
    await flush();
    expect(state().pendingImports).toEqual([]);
    await ctl.switchStore(A);
    await flush();
    expect(state().pendingImports).toHaveLength(1);
    ctl.discardPendingImport(op(50, "").id);
    await flush();
    expect(state().pendingImports).toEqual([]);
    expect(fake.file.has("importPhases")).toBe(false);
  });

  it.each([
    ["Failed", "Set metafields and Delete products were not started: Upsert products failed."],
    ["Cancelled", "Set metafields and Delete products were not started: Upsert products cancelled."],
    [null, "Set metafields and Delete products were not started: the window closed before Upsert products finished, and the store no longer lists it."],
  ])("a chain whose earlier phase is %s is offered for Discard only", async (status, text) => {
    await closedWhileRunning();
    fake.on("start_bulk_import", () => op(300, "Created", { type: "Import" }));
    await reopen(status);
    expect(state().pendingImports).toMatchObject([{ text, canStart: false }]);
    ctl.startPendingImport(op(50, "").id);
    await flush();
    expect(fake.count("start_bulk_import")).toBe(0);
  });

  it("phases kept without the store's values they were planned on are offered for Discard only", async () => {
    // An entry written before phases carried their base.
    await closedWhileRunning(phases.map(({ base: _b, ...p }) => p) as unknown as FollowupImportOp[]);
    await reopen("Completed");
    expect(state().pendingImports).toMatchObject([
      {
        text: "Set metafields and Delete products were kept by an earlier version, without the store's values they were planned on, so they cannot be checked against what the store changed since. Discard them and import the file again.",
        canStart: false,
      },
    ]);
  });

  describe("a phase being sent when the window closed", () => {
    // The first run sends Set metafields and closes before the store answers.
    async function closedWhileSending() {
      await closedWhileRunning();
      fake.hold("start_bulk_import");
      await reopen("Running");
      ctl.startPendingImport(op(50, "").id);
      fake.on("get_bulk_operations", () => [upsert("Completed")]);
      await ctl.fetchBulkOperations();
      await flush();
      expect(fake.held).toHaveLength(1);
      ctl.stop();
      forgetOpenStores();
      fake.holding.clear();
      fake.held.length = 0;
      fake.calls.length = 0;
    }
    const metafields = (n: number, status: string) =>
      op(n, status, { type: "Import", meta: { kind: "products_import", label: "Set metafields" } as never });

    it.each([
      [
        "the list shows none of it above the operation before it: Start",
        [],
        { text: "Set metafields may have started: the window closed while it was being sent. History shows that it did not reach the store.", canStart: true },
      ],
      [
        "the list shows it: the rest wait on it",
        [metafields(60, "Running")],
        { text: "Set metafields reached the store as Bulk Operation #60 while the window closed; Delete products was not started.", canStart: true },
      ],
    ])("%s", async (_name, more, view) => {
      await closedWhileSending();
      fake.on("start_bulk_import", () => op(70, "Created", { type: "Import" }));
      await reopen("Completed", more);
      expect(state().pendingImports).toMatchObject([view]);
      ctl.startPendingImport(op(50, "").id);
      await flush();
      if (more.length === 0) {
        expect(starts().map((a) => a.mutationString)).toEqual(["m2"]);
      } else {
        // Delete products waits on the operation the store made of Set metafields.
        expect(fake.count("start_bulk_import")).toBe(0);
        fake.on("get_bulk_operations", () => [metafields(60, "Completed"), upsert("Completed")]);
        await ctl.fetchBulkOperations();
        await flush();
        expect(starts().map((a) => a.mutationString)).toEqual(["m3"]);
      }
    });

    it("a list that no longer reaches the operation before it cannot tell: Discard only", async () => {
      await closedWhileSending();
      await reopen(null, [op(61, "Completed")]);
      expect(state().pendingImports).toMatchObject([
        { text: "Set metafields may have started: the window closed while it was being sent. Check History before starting it again.", canStart: false },
      ]);
    });
  });
});

describe("the merchant's jobs", () => {
  it("leave out the program's own store checks and keep ten", async () => {
    const lookup = (n: number) => op(n, "Completed", { meta: { kind: "store_lookup", label: "Store check before an import" } as never });
    const list = [lookup(30), lookup(29), lookup(28), ...Array.from({ length: 12 }, (_, i) => op(27 - i, "Completed"))];
    fake.on("get_bulk_operations", () => list);
    await startWith(A, A);
    expect(state().jobs.map((j) => Number(j.id.split("/").pop()))).toEqual([27, 26, 25, 24, 23, 22, 21, 20, 19, 18]);
  });
});
