import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { errorText } from "./invoke";
import { forgetOpenStores, openStore } from "./store";
import { forgetPermission, notify } from "./notify";
import { installShell } from "../test/fakeShell";

beforeEach(() => {
  forgetOpenStores();
  forgetPermission();
  window.localStorage.clear();
  delete window.__QUILLNEST__;
  vi.unstubAllGlobals();
});
afterEach(() => vi.restoreAllMocks());

describe("key-value store", () => {
  it("opens the file once and tells a missing key from a stored null", async () => {
    const data = new Map<string, unknown>([["theme", null]]);
    const calls = installShell((cmd, args) => {
      if (cmd === "plugin:store|load") return 7;
      const key = args.key as string;
      if (cmd === "plugin:store|get") return data.has(key) ? [data.get(key), true] : [null, false];
      if (cmd === "plugin:store|set") data.set(key, args.value);
      return null;
    });
    const [a, b] = await Promise.all([openStore(), openStore()]);
    expect(a).toBe(b);
    expect(await a.get("theme")).toBeNull();
    expect(await a.get("accent")).toBeUndefined();
    await a.set("accent", "violet");
    await a.save();
    expect(calls.filter(([c]) => c === "plugin:store|load")).toEqual([["plugin:store|load", { path: "stores.json" }]]);
    expect(calls.at(-1)).toEqual(["plugin:store|save", { rid: 7 }]);
  });

  it("falls back to local storage with one warning when the shell is missing", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const store = await openStore();
    await openStore();
    expect(warn).toHaveBeenCalledTimes(1);
    await store.set("stores", [{ id: "a" }]);
    expect(window.localStorage.getItem("store_stores")).toBe('[{"id":"a"}]');
    expect(await store.get("stores")).toEqual([{ id: "a" }]);
    window.localStorage.setItem("store_theme", "");
    expect(await store.get("theme")).toBeUndefined();
    await store.delete("stores");
    expect(await store.get("stores")).toBeUndefined();
    await expect(store.save()).resolves.toBeUndefined();
  });
});

describe("notify", () => {
  it("asks once when undecided and sends only title and body", async () => {
    vi.stubGlobal("Notification", { permission: "default" });
    const calls = installShell((cmd) => {
      if (cmd === "plugin:notification|is_permission_granted") return false;
      if (cmd === "plugin:notification|request_permission") return "granted";
      return null;
    });
    await notify("Export", " finished");
    await notify("Import", " queued");
    expect(calls.map(([c]) => c)).toEqual([
      "plugin:notification|is_permission_granted",
      "plugin:notification|request_permission",
      "plugin:notification|notify",
      "plugin:notification|notify",
    ]);
    expect(calls[2][1]).toEqual({ options: { title: "Export", body: " finished" } });
  });

  it("stays silent without permission and when the probe fails", async () => {
    vi.stubGlobal("Notification", { permission: "denied" });
    const calls = installShell(() => null);
    await notify("a", "b");
    expect(calls).toEqual([]);

    forgetPermission();
    vi.stubGlobal("Notification", { permission: "default" });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const failing = installShell(() => {
      throw "no service";
    });
    await notify("a", "b");
    expect(warn).toHaveBeenCalledWith("[notify] permission probe failed:", "no service");
    expect(failing.map(([c]) => c)).toEqual(["plugin:notification|is_permission_granted"]);
  });

  it("logs a failed send", async () => {
    vi.stubGlobal("Notification", { permission: "granted" });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    installShell(() => Promise.reject(new Error("bus gone")));
    await notify("a", "b");
    await new Promise((r) => setTimeout(r, 0));
    expect(warn).toHaveBeenCalledWith("[notify] sendNotification failed:", "bus gone");
  });
});

describe("errorText", () => {
  it("uses the text itself, else the message, else the text form", () => {
    expect(errorText("Invalid Admin API access token. Please check your token.")).toBe(
      "Invalid Admin API access token. Please check your token.",
    );
    expect(errorText(new Error("boom"))).toBe("boom");
    expect(errorText({ message: "obj" })).toBe("obj");
    expect(errorText(42)).toBe("42");
    expect(errorText({ code: 1 })).toBe("[object Object]");
  });
});
