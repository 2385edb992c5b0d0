// The history page against the fake Admin API: an export from the export
// page watched from running to completed and saved through the native save
// dialog (the same CSV as quillnest-invoke writes), a cancelled export, an
// import with failed lines and its inspection, the dashboard, and the
// translation download dialog when the translations backend is in.
import path from "node:path";
import { execFileSync } from "node:child_process";
import {
  By, TEST_STORE, TEST_TOKEN, artifacts, byText, click, clickUntil, connectTestStore, control, exe, expectEqual, forgetSavedStores,
  goTo, historyRow, invoke, readCsv, requireFakeAdmin, saveThroughDialog, screenshot, shown, sleep, until, waitFor,
  waitForPickerCount, waitUntil, withWindow,
} from "../lib.mjs";

const PRODUCT_SET =
  "mutation call($input: ProductSetInput!) { productSet(input: $input) { product { id } userErrors { field message } } }";

// Starts a products export with the page's default filter and columns.
async function exportFromPage(driver) {
  await goTo(driver, "export");
  await waitFor(driver, byText("Export products", "h1"));
  await waitForPickerCount(driver, /^\d+ of \d+ columns$/);
  // The button waits for the store's metafield definitions; it starts a bulk
  // operation: one click, then its result.
  await click(driver, By.css("[data-testid=export]"), "Export all to CSV");
  await driver.wait(until.urlIs("quillnest://app/history"), 60000);
}

const rowElement = (driver, name) =>
  driver.findElement(By.xpath(`//tr[@data-testid='history-row'][.//*[normalize-space(.)=${JSON.stringify(name)}]]`));
// A button of the history row of the operation called `name`.
const rowButton = (name, testId) =>
  By.xpath(`//tr[@data-testid='history-row'][.//*[normalize-space(.)=${JSON.stringify(name)}]]//*[@data-testid='${testId}']`);

const invokeTool = (cmd, args) =>
  execFileSync(path.join(path.dirname(exe), "tools", "quillnest-invoke"), [cmd, JSON.stringify(args)], { encoding: "utf8" });

export const scenarios = [
  ["history: export watched to completion and saved through the dialog, cancel, import inspection, dashboard", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    await control("POST", "settings", { domain: TEST_STORE, bulk: { mode: "manual" } });
    forgetSavedStores();
    try {
      await historyChecks();
    } finally {
      // Later scenarios expect the store to move operations on by itself.
      await control("POST", "reset");
    }
  }],
];

async function historyChecks() {
    await withWindow(async (driver) => {
      await connectTestStore(driver);

      // An export from the export page is listed while it runs.
      await exportFromPage(driver);
      const first = (await control("GET", `bulk?domain=${TEST_STORE}`)).at(-1);
      const firstName = `Bulk Operation #${first.id.split("/").pop()}`;
      await control("POST", "bulk/advance", { domain: TEST_STORE, id: first.id, to: "RUNNING" });
      const running = await historyRow(driver, firstName, (r) => r.status === "Running" || r.status === "Created");
      const row = await rowElement(driver, firstName);
      expectEqual((await row.findElements(By.css("[data-testid=job-cancel]"))).length, 1, "cancel offered while running");
      expectEqual((await row.findElements(By.css("[data-testid=job-download]"))).length, 0, "no download while running");
      if (running.duration) await historyRow(driver, firstName, (r) => r.duration !== running.duration);

      // The store finishes it; the poll shows it completed with a fixed duration.
      await control("POST", "bulk/advance", { domain: TEST_STORE, id: first.id, to: "COMPLETED" });
      const done = await historyRow(driver, firstName, (r) => r.status === "Completed");
      // A span of the page's one-second clock over which nothing may change.
      await sleep(1500);
      expectEqual((await historyRow(driver, firstName, () => true)).duration, done.duration, "a finished duration stays");

      // Saved through the native dialog; the same file as the command-line tool writes.
      const saved = path.join(artifacts, "history-export.csv");
      await click(driver, rowButton(firstName, "job-download"), `the download of ${firstName}`);
      await saveThroughDialog(saved);
      const op = (await invoke(driver, "get_bulk_operations", { domain: TEST_STORE, token: TEST_TOKEN })).value.find((o) => o.id === first.id);
      const reference = path.join(artifacts, "history-export-invoke.csv");
      invokeTool("download_bulk_csv", { url: op.resultUrl, destPath: reference, opId: op.id, domain: TEST_STORE, token: TEST_TOKEN, storeId: TEST_STORE });
      const viaWindow = readCsv(saved), viaTool = readCsv(reference);
      if (viaWindow.length < 2) throw new Error(`saved CSV has no rows: ${JSON.stringify(viaWindow)}`);
      expectEqual(viaWindow, viaTool, "the CSV saved through the window and the one quillnest-invoke writes");

      // An import whose lines partly fail, a running export, and one to cancel.
      const bad = { input: { id: "gid://shopify/Product/999999", title: "Nope" } };
      const jsonl = [{ input: { handle: "e2e-new", title: "E2E new" } }, bad, bad].map((l) => JSON.stringify(l)).join("\n");
      const imp = await invoke(driver, "start_bulk_import", {
        domain: TEST_STORE, token: TEST_TOKEN, mutationString: PRODUCT_SET, jsonlContent: jsonl,
        meta: { kind: "products_import", label: "Products import · e2e" },
      });
      if (!imp.ok) throw new Error(`start_bulk_import: ${imp.value}`);
      const live = await invoke(driver, "start_bulk_export", {
        domain: TEST_STORE, token: TEST_TOKEN, shopifyQuery: "{ products { edges { node { id handle } } } }", columns: ["handle"],
        includeVariants: false, includeRowHash: false,
      });
      if (!live.ok) throw new Error(`start_bulk_export: ${live.value}`);
      await control("POST", "bulk/advance", { domain: TEST_STORE, id: live.value.id, to: "RUNNING" });
      await exportFromPage(driver);
      const third = (await control("GET", `bulk?domain=${TEST_STORE}`)).at(-1);
      const thirdName = `Bulk Operation #${third.id.split("/").pop()}`;
      await control("POST", "bulk/advance", { domain: TEST_STORE, id: imp.value.id, to: "COMPLETED" });

      // Cancel: no confirmation, the row turns cancelled and becomes a problem row.
      await historyRow(driver, thirdName, (r) => r.status === "Created" || r.status === "Running");
      await click(driver, rowButton(thirdName, "job-cancel"), `the cancel of ${thirdName}`);
      const cancelled = await historyRow(driver, thirdName, (r) => r.status === "Cancelled");
      expectEqual(cancelled.problem, "true", "a cancelled row is marked");

      const importName = imp.value.name;
      const failed = await historyRow(driver, importName, (r) => r.status === "Completed" && r.errors !== "");
      expectEqual(failed.errors, "2 errors", "the import's error badge");
      expectEqual(failed.problem, "true", "an import with failed lines is marked");
      await historyRow(driver, `Bulk Operation #${live.value.id.split("/").pop()}`, (r) => r.status === "Running");
      await screenshot(driver, "history-states.png");

      // The inspection of the import.
      await click(driver, rowButton(importName, "job-inspect"), `the inspection of ${importName}`);
      const dialog = await waitFor(driver, By.css("[data-testid=inspect-dialog]"));
      await waitUntil(driver, async () => (await dialog.findElements(By.css("[data-testid=inspect-errors]"))).length === 1,
        "the inspection's failed lines");
      const text = await dialog.getText();
      for (const want of ["Inspect import result", importName, "TOTAL LINES", "SUCCESS", "ERRORS"])
        if (!text.toUpperCase().includes(want.toUpperCase())) throw new Error(`inspect dialog lacks ${want}: ${text}`);
      const lines = await driver.executeScript(
        "return [...document.querySelectorAll('[data-testid=inspect-errors] tbody tr')].map((r) => [...r.cells].map((c) => c.textContent))");
      expectEqual(lines.map((l) => l[0]), ["2", "3"], "the failed lines");
      await screenshot(driver, "history-inspect.png");
      await driver.findElement(By.css("body")).sendKeys("\uE00C");
      await waitUntil(driver, async () => !(await shown(driver, By.css("[data-testid=inspect-dialog]"))), "the inspection stays open");

      // The dashboard: the store's figures and the four newest jobs.
      await goTo(driver, "dashboard");
      const shopInfo = (await invoke(driver, "verify_store", { domain: TEST_STORE, token: TEST_TOKEN })).value;
      await waitUntil(driver, async () => (await driver.findElements(By.css("[data-testid=recent-job]"))).length === 4, "the four newest jobs");
      const figure = async (label) =>
        driver.executeScript(`return document.querySelector('[data-testid=figure-${label}] .text-2xl').textContent`);
      const figures = async () =>
        [await figure("Products"), await figure("Variants"), await figure("Plan"), await figure("Currency")];
      const wanted = [shopInfo.activeProducts || "—", shopInfo.variants || "—", shopInfo.plan, shopInfo.currency];
      // The import above changed the store's counts; the card shows them once the poll has refreshed the store.
      await driver.wait(async () => JSON.stringify(await figures()) === JSON.stringify(wanted), 75000).catch(() => {});
      expectEqual(await figures(), wanted, "the figure cards");
      await screenshot(driver, "dashboard.png");

      // The translation download dialog, when the translations backend answers.
      const tx = await invoke(driver, "start_translations_bulk_export", {
        domain: TEST_STORE, token: TEST_TOKEN, resourceType: "PRODUCT", targetLocale: "fr", marketId: null, marketName: null,
      });
      if (!tx.ok && String(tx.value).endsWith("is not available yet.")) {
        console.log("  (translations backend not available yet: dialog check left out)");
        return;
      }
      if (!tx.ok) throw new Error(`start_translations_bulk_export: ${tx.value}`);
      await control("POST", "bulk/advance", { domain: TEST_STORE, id: tx.value.id, to: "COMPLETED" });
      await goTo(driver, "history");
      const txName = tx.value.name;
      await historyRow(driver, txName, (r) => r.status === "Completed");
      await click(driver, rowButton(txName, "job-download"), `the download of ${txName}`);
      const txDialog = await waitFor(driver, By.css("[data-testid=translation-download-dialog]"));
      await waitUntil(driver, async () => (await txDialog.findElements(By.css("[data-testid=match-count]"))).length === 1,
        "the dialog's match count");
      const statusGroup = await txDialog.findElement(By.css("[data-testid=chip-group-Status]"));
      const chip = await statusGroup.findElement(By.css("[data-slot=chip]"));
      await clickUntil(driver, chip, async () => (await chip.getAttribute("aria-pressed")) === "true", "the first status chip");
      const count = await (await txDialog.findElement(By.css("[data-testid=match-count]"))).getText();
      await screenshot(driver, "translation-dialog.png");
      const matched = Number(count.split(" ")[0].replace(/\D/g, ""));
      const txFile = path.join(artifacts, "history-translations.csv");
      await click(driver, await txDialog.findElement(By.css("[data-testid=translation-download]")), "the dialog's download");
      await saveThroughDialog(txFile);
      expectEqual(readCsv(txFile).length - 1, matched, "rows written equal the match count");
    });
}
