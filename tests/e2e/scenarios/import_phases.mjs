// An import of several phases is one job that survives the window: the
// phases still to start are kept on disk, offered again when the window
// opens, started or discarded; and the program's own store checks stay out
// of the history, which still reaches the merchant's export and its download.
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import {
  By, TEST_STORE, TEST_TOKEN, artifacts, byText, chooseFile, click, connectTestStore, control, dataDir, eventually,
  expectEqual, forgetSavedStores, goTo, historyRow, readCsv, requireFakeAdmin, saveThroughDialog, textOf, until,
  waitFor, waitForPickerCount, waitUntil, withWindow, writeCsv,
} from "../lib.mjs";
import { exportAndDownload } from "./import.mjs";

export const phasesFile = () => path.join(dataDir, "import-phases.json");
export const pendingTexts = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('[data-testid=pending-import-text]')].map((e) => e.textContent)");
const closeQuestion = (driver) => driver.executeScript("return window.__quillnestCloseQuestion ? window.__quillnestCloseQuestion() : null");
const ops = () => control("GET", `bulk?domain=${TEST_STORE}`);
export const imports = async () => (await ops()).filter((o) => o.type === "MUTATION");

// The shirt's material and one variant's price changed: an upsert, then the metafields.
export function edit(rows, material, price) {
  const [header, ...body] = rows;
  const col = (h) => {
    const i = header.indexOf(h);
    if (i < 0) throw new Error(`the export has no ${h} column: ${header.join(",")}`);
    return i;
  };
  const row = (type, key, value) => body.find((r) => r[col("TYPE")] === type && r[col(key)] === value);
  row("PRODUCT", "handle", "red-shirt")[col("metafields.custom.material")] = material;
  row("PRODUCT_VARIANT", "sku", "RS-M")[col("price")] = price;
  return [header, ...body];
}

// Chooses the file on the import page and applies it with the store moving
// operations only when told; gives the upsert's operation.
export async function applyTwoPhases(driver, file) {
  await goTo(driver, "import");
  await waitFor(driver, byText("Import changes", "h1"));
  await chooseFile(driver, file);
  const apply = await waitFor(driver, By.css("[data-testid=apply]"));
  await waitUntil(driver, async () => (await apply.getText()).startsWith("Apply ") && (await apply.isEnabled()), "the plan's Apply", 60000);
  const before = (await imports()).length;
  await control("POST", "settings", { domain: TEST_STORE, bulk: { mode: "manual" } });
  await click(driver, apply, "Apply");
  await driver.wait(until.urlIs("quillnest://app/history"), 60000);
  const started = await eventually(async () => ((await imports()).length > before ? (await imports()).at(-1) : null), "the upsert's operation");
  expectEqual(await closeQuestion(driver), "1 import phase has not started yet. It will be offered again when you open the program.",
    "the question before closing");
  return started;
}

export async function product() {
  const p = await control("GET", `product?domain=${TEST_STORE}&handle=red-shirt`);
  const material = (p.metafields ?? []).find((m) => m.namespace === "custom" && m.key === "material")?.value;
  const price = (p.variants ?? []).find((v) => v.sku === "RS-M")?.price;
  return { material, price: String(price) };
}

// A call to the store's Admin API with the test store's token, as another
// app or the admin would make it; gives the reply's data.
export function adminGraphql(query, variables = {}) {
  const ca = fs.readFileSync("/etc/ssl/certs/ca-certificates.crt");
  return new Promise((resolve, reject) => {
    const req = https.request(`https://${TEST_STORE}/admin/api/2026-04/graphql.json`, {
      method: "POST", ca, headers: { "content-type": "application/json", "x-shopify-access-token": TEST_TOKEN },
    }, (res) => {
      let text = "";
      res.on("data", (c) => (text += c));
      res.on("end", () => {
        const reply = JSON.parse(text);
        if (!reply?.data) reject(new Error(`the Admin API answered ${text}`));
        else resolve(reply.data);
      });
    });
    req.on("error", reject);
    req.end(JSON.stringify({ query, variables }));
  });
}

// A bulk query as the program's own store check submits it.
async function storeCheck() {
  const q = '# @meta: {"k":"store_lookup","l":"Store check before an import"}\n{ products { edges { node { id handle } } } }';
  const data = await adminGraphql(
    "mutation BulkRun($q: String!) { bulkOperationRunQuery(query: $q, groupObjects: true) { bulkOperation { id } userErrors { message } } }",
    { q });
  const id = data.bulkOperationRunQuery?.bulkOperation?.id;
  if (!id) throw new Error(`store check not started: ${JSON.stringify(data)}`);
  return id;
}

export const scenarios = [
  ["a two-phase import closed while its first phase runs is offered again; Start runs the rest, Discard leaves it", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    fs.rmSync(phasesFile(), { force: true });
    try {
      const before = await withWindow(async (driver) => {
        await connectTestStore(driver);
        return exportAndDownload(driver, "phases-before.csv");
      });
      const first = path.join(artifacts, "phases-first.csv");
      writeCsv(first, edit(before, "Linen", "23.00"));

      // Applied, then the window closes while the upsert runs.
      const upsert = await withWindow((driver) => applyTwoPhases(driver, first));
      await control("POST", "bulk/advance", { domain: TEST_STORE, id: upsert.id, to: "RUNNING" });
      if (!fs.readFileSync(phasesFile(), "utf8").includes("Set metafields")) throw new Error("the waiting phase is not on disk");
      if (fs.readFileSync(phasesFile(), "utf8").includes(TEST_TOKEN)) throw new Error("the token went into the phases file");

      await withWindow(async (driver) => {
        const want = ["Set metafields was not started: the window closed before Upsert products finished"];
        await waitUntil(driver, async () => JSON.stringify(await pendingTexts(driver)) === JSON.stringify(want), "the pending phase on the dashboard");
        await control("POST", "bulk/advance", { domain: TEST_STORE, id: upsert.id, to: "COMPLETED" });
        await goTo(driver, "import");
        await waitUntil(driver, async () => JSON.stringify(await pendingTexts(driver)) === JSON.stringify(want), "the pending phase on the import page");
        const count = (await imports()).length;
        await click(driver, By.css("[data-testid=pending-start]"), "Start");
        const phase = await eventually(async () => ((await imports()).length > count ? (await imports()).at(-1) : null), "the metafields phase", 60000);
        await control("POST", "bulk/advance", { domain: TEST_STORE, id: phase.id, to: "COMPLETED" });
        await waitUntil(driver, async () => (await pendingTexts(driver)).length === 0, "the pending phase gone");
        await goTo(driver, "history");
        await historyRow(driver, `Bulk Operation #${phase.id.split("/").pop()}`, (r) => r.status === "Completed");
      });
      expectEqual(await product(), { material: "Linen", price: "23.00" }, "the store holds both edits");

      // Again with other values; this time the waiting phase is discarded.
      await control("POST", "settings", { domain: TEST_STORE, bulk: { mode: "auto" } });
      const second = path.join(artifacts, "phases-second.csv");
      const latest = await withWindow((driver) => exportAndDownload(driver, "phases-between.csv"));
      writeCsv(second, edit(latest, "Silk", "24.00"));
      const upsert2 = await withWindow((driver) => applyTwoPhases(driver, second));
      await control("POST", "bulk/advance", { domain: TEST_STORE, id: upsert2.id, to: "COMPLETED" });
      await withWindow(async (driver) => {
        await goTo(driver, "import");
        await waitUntil(driver, async () => (await pendingTexts(driver)).length === 1, "the pending phase on the import page");
        const count = (await imports()).length;
        await click(driver, By.css("[data-testid=pending-discard]"), "Discard");
        await waitUntil(driver, async () => (await pendingTexts(driver)).length === 0, "the pending phase gone");
        expectEqual(await closeQuestion(driver), null, "nothing to ask before closing");
        expectEqual((await imports()).length, count, "no phase started");
      });
      await withWindow(async (driver) => {
        await goTo(driver, "import");
        await waitFor(driver, byText("Import changes", "h1"));
        expectEqual(await pendingTexts(driver), [], "nothing offered after a discard");
      });
      expectEqual(await product(), { material: "Linen", price: "24.00" }, "the store holds the upsert alone");
    } finally {
      await control("POST", "reset");
    }
  }],

  ["a file planned while the labels arrive late reads the store once", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    const file = path.join(artifacts, "read-once.csv");
    writeCsv(file, [["handle", "title", "vendor", "TYPE", "ORDER", "id", "HASH", "COMMAND"],
      ["wool-scarf-once", "Wool Scarf", "Acme", "PRODUCT", "", "", "", "CREATE"]]);
    try {
      await withWindow(async (driver) => {
        await connectTestStore(driver);
        // The definitions first, so that only the labels arrive after the file.
        await goTo(driver, "export");
        await waitForPickerCount(driver, /^\d+ of \d+ columns$/);
        await control("POST", "faults", { match: { operation: "metaobjectDefinitions" }, action: { type: "hold" } });
        await goTo(driver, "import");
        await waitFor(driver, byText("Import changes", "h1"));
        await control("DELETE", "requests");
        await chooseFile(driver, file);
        const apply = await waitFor(driver, By.css("[data-testid=apply]"));
        await waitUntil(driver, async () => (await apply.getText()).startsWith("Apply "), "the first plan", 60000);
        expectEqual(await textOf(driver, By.css("[data-testid=apply-waiting]")), "Waiting for the store's metaobject labels…",
          "what Apply waits for");
        await eventually(async () => (await control("GET", "faults"))[0]?.hits >= 1, "the labels' request reaching the store");
        await control("POST", "faults/release");
        await waitUntil(driver, () => apply.isEnabled(), "Apply once the labels are in", 60000);
        const lookups = (await control("GET", "requests")).filter((r) => (r.body ?? "").includes("wool-scarf-once"));
        expectEqual(lookups.length, 1, "the store reads of the file's handle");
      });
    } finally {
      await control("DELETE", "faults");
      await control("POST", "reset");
    }
  }],

  ["the program's store checks stay out of the history, which still lists the export and its download", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    try {
      await withWindow(async (driver) => {
        await connectTestStore(driver);
        await goTo(driver, "export");
        await waitFor(driver, byText("Export products", "h1"));
        await click(driver, By.css("[data-testid=export]"), "Export all to CSV");
        await driver.wait(until.urlIs("quillnest://app/history"), 60000);
        const exported = (await ops()).at(-1);
        const name = `Bulk Operation #${exported.id.split("/").pop()}`;
        await historyRow(driver, name, (r) => r.status === "Completed", 90000);
        // More store checks than the history's ten places, each finished.
        await control("POST", "settings", { domain: TEST_STORE, bulk: { mode: "manual" } });
        for (let i = 0; i < 12; i++) {
          const id = await storeCheck();
          await control("POST", "bulk/advance", { domain: TEST_STORE, id, to: "COMPLETED" });
        }
        await driver.navigate().refresh();
        await waitFor(driver, By.css("[data-testid=history-table]"), 60000);
        const row = await historyRow(driver, name, (r) => r.status === "Completed", 90000);
        const rows = await driver.executeScript("return [...document.querySelectorAll('[data-testid=history-row]')].map((r) => r.textContent)");
        if (rows.some((t) => t.includes("Store check"))) throw new Error(`a store check is listed: ${JSON.stringify(rows)}`);
        if (!row) throw new Error("the export is not listed");
        const saved = path.join(artifacts, "history-after-checks.csv");
        await click(driver, By.xpath(
          `//tr[@data-testid='history-row'][.//*[normalize-space(.)=${JSON.stringify(name)}]]//*[@data-testid='job-download']`),
        `the download of ${name}`);
        await saveThroughDialog(saved);
        if (readCsv(saved).length < 2) throw new Error("the download has no rows");
      });
    } finally {
      await control("POST", "reset");
    }
  }],
];
