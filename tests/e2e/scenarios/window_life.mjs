// The window over a longer run, and a store reached through its custom domain.
import path from "node:path";
import { expectEqual, invoke, repo, requireFakeAdmin, sleep, withWindow } from "../lib.mjs";

export const scenarios = [
  // Library faults that show only after a while (the sanitized build once
  // aborted about 11 s after start) need a window that stays open.
  ["the window stays up and answers for 30 seconds", async () =>
    withWindow(async (driver) => {
      const started = Date.now();
      while (Date.now() - started < 30000) {
        await sleep(5000);
        const version = await invoke(driver, "plugin:app|version");
        expectEqual(version, { ok: true, value: "0.1.8" }, `version after ${Math.round((Date.now() - started) / 1000)} s`);
      }
    })],

  ["verify_store resolves the store's custom domain to its own domain", async () => {
    requireFakeAdmin();
    const seed = await import(path.join(repo, "tests/fake-admin/lib/seed.mjs"));
    const [domain, data] = Object.entries(seed.DEFAULT_SEEDS).find(([, d]) => d.shop?.customDomains?.length);
    const custom = data.shop.customDomains[0];
    await withWindow(async (driver) => {
      const r = await invoke(driver, "verify_store", { domain: custom, token: seed.DEFAULT_TOKEN });
      if (!r.ok) throw new Error(`verify_store on ${custom}: ${r.value}`);
      expectEqual([r.value.id, r.value.domain], [domain, domain], "store resolved from its custom domain");
    });
  }],
];
