// The history page against the fake Admin API: an export from the export
// page watched from running to completed and saved through the native save
// dialog (the same CSV as quillnest-invoke writes), a cancelled export, an
// import with failed lines and its inspection, the dashboard, and the
// translation download dialog when the translations backend is in.
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import {
  By, artifacts, byText, control, exe, expectEqual, forgetSavedStores, invoke, requireFakeAdmin, screenshot, sleep,
  until, waitFor, withWindow,
} from "../lib.mjs";

const TEST = "test-store.myshopify.com";
const TOKEN = "shpat_test_token";
const PRODUCT_SET =
  "mutation call($input: ProductSetInput!) { productSet(input: $input) { product { id } userErrors { field message } } }";

async function connect(driver) {
  await waitFor(driver, By.id("shop-domain"), 15000);
  await driver.findElement(By.id("shop-domain")).sendKeys("test-store");
  await driver.findElement(byText("Advanced: paste Admin API token instead")).click();
  await driver.findElement(By.id("shop-token")).sendKeys(TOKEN);
  await driver.findElement(By.css("[data-testid=connect-submit]")).click();
  await waitFor(driver, By.css("[data-testid=frame]"), 30000);
}

async function go(driver, page) {
  await (await waitFor(driver, By.css(`[data-testid=nav-${page}]`), 20000)).click();
  await driver.wait(until.urlIs(`quillnest://app/${page}`), 5000);
}

// Starts a products export with the page's default filter and columns.
async function exportFromPage(driver) {
  await go(driver, "export");
  await waitFor(driver, byText("Export products", "h1"));
  await driver.wait(async () => {
    const t = await driver.executeScript("return document.querySelector('[data-testid=column-picker]')?.textContent.trim() ?? ''");
    return /^\d+ of \d+ columns$/.test(t);
  }, 20000);
  await (await waitFor(driver, By.css("[data-testid=export]"))).click();
  await driver.wait(until.urlIs("quillnest://app/history"), 30000);
}

// The history rows as [name, status, duration, problem] in page order.
const rows = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('[data-testid=history-row]')].map((r) => ({
    text: r.textContent,
    status: r.querySelector('[data-testid=job-status]')?.textContent ?? '',
    duration: r.querySelector('[data-testid=job-duration]')?.textContent ?? '',
    problem: r.dataset.problem,
    errors: r.querySelector('[data-testid=error-badge]')?.textContent ?? '',
  }))`);

async function rowOf(driver, name, want, ms = 40000) {
  let seen = [];
  try {
    await driver.wait(async () => {
      seen = await rows(driver);
      const r = seen.find((x) => x.text.includes(name));
      return r && want(r);
    }, ms);
  } catch {
    throw new Error(`row ${name}: ${JSON.stringify(seen)}`);
  }
  return seen.find((x) => x.text.includes(name));
}

const rowElement = (driver, name) =>
  driver.findElement(By.xpath(`//tr[@data-testid='history-row'][.//*[normalize-space(.)=${JSON.stringify(name)}]]`));

function xdotool(...args) {
  return execFileSync("xdotool", args, { encoding: "utf8" }).trim();
}

// Answers the native save dialog with `file`: the name field takes a whole path.
async function saveThroughDialog(file) {
  let id = "";
  for (let i = 0; i < 100 && !id; i++) {
    try {
      id = xdotool("search", "--onlyvisible", "--name", "^Save File$").split("\n")[0];
    } catch {
      await sleep(150);
    }
  }
  if (!id) throw new Error("the save dialog did not appear");
  await sleep(400);
  try {
    xdotool("windowfocus", "--sync", id);
  } catch {
    // no window manager: the dialog has the focus already
  }
  xdotool("key", "--clearmodifiers", "ctrl+a");
  xdotool("type", "--delay", "15", file);
  await sleep(200);
  xdotool("key", "Return");
  for (let i = 0; i < 100 && !fs.existsSync(file); i++) await sleep(150);
  if (!fs.existsSync(file)) throw new Error(`nothing was saved at ${file}`);
}

const pythonCsv = (file) =>
  JSON.parse(execFileSync("python3", ["-c",
    "import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))))", file],
  { encoding: "utf8" }));

const invokeTool = (cmd, args) =>
  execFileSync(path.join(path.dirname(exe), "tools", "quillnest-invoke"), [cmd, JSON.stringify(args)], { encoding: "utf8" });

export const scenarios = [
  ["history: export watched to completion and saved through the dialog, cancel, import inspection, dashboard", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    await control("POST", "settings", { domain: TEST, bulk: { mode: "manual" } });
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
      await connect(driver);

      // An export from the export page is listed while it runs.
      await exportFromPage(driver);
      const first = (await control("GET", `bulk?domain=${TEST}`)).at(-1);
      const firstName = `Bulk Operation #${first.id.split("/").pop()}`;
      await control("POST", "bulk/advance", { domain: TEST, id: first.id, to: "RUNNING" });
      const running = await rowOf(driver, firstName, (r) => r.status === "Running" || r.status === "Created");
      const row = await rowElement(driver, firstName);
      expectEqual((await row.findElements(By.css("[data-testid=job-cancel]"))).length, 1, "cancel offered while running");
      expectEqual((await row.findElements(By.css("[data-testid=job-download]"))).length, 0, "no download while running");
      await sleep(2100);
      const later = await rowOf(driver, firstName, () => true);
      if (running.duration && later.duration === running.duration) throw new Error(`duration does not tick: ${later.duration}`);

      // The store finishes it; the poll shows it completed with a fixed duration.
      await control("POST", "bulk/advance", { domain: TEST, id: first.id, to: "COMPLETED" });
      const done = await rowOf(driver, firstName, (r) => r.status === "Completed");
      await sleep(1500);
      expectEqual((await rowOf(driver, firstName, () => true)).duration, done.duration, "a finished duration stays");

      // Saved through the native dialog; the same file as the command-line tool writes.
      const saved = path.join(artifacts, "history-export.csv");
      await (await (await rowElement(driver, firstName)).findElement(By.css("[data-testid=job-download]"))).click();
      await saveThroughDialog(saved);
      const op = (await invoke(driver, "get_bulk_operations", { domain: TEST, token: TOKEN })).value.find((o) => o.id === first.id);
      const reference = path.join(artifacts, "history-export-invoke.csv");
      invokeTool("download_bulk_csv", { url: op.resultUrl, destPath: reference, opId: op.id, domain: TEST, token: TOKEN, storeId: TEST });
      await sleep(300);
      const viaWindow = pythonCsv(saved), viaTool = pythonCsv(reference);
      if (viaWindow.length < 2) throw new Error(`saved CSV has no rows: ${JSON.stringify(viaWindow)}`);
      expectEqual(viaWindow, viaTool, "the CSV saved through the window and the one quillnest-invoke writes");

      // An import whose lines partly fail, a running export, and one to cancel.
      const bad = { input: { id: "gid://shopify/Product/999999", title: "Nope" } };
      const jsonl = [{ input: { handle: "e2e-new", title: "E2E new" } }, bad, bad].map((l) => JSON.stringify(l)).join("\n");
      const imp = await invoke(driver, "start_bulk_import", {
        domain: TEST, token: TOKEN, mutationString: PRODUCT_SET, jsonlContent: jsonl,
        meta: { kind: "products_import", label: "Products import · e2e" },
      });
      if (!imp.ok) throw new Error(`start_bulk_import: ${imp.value}`);
      const live = await invoke(driver, "start_bulk_export", {
        domain: TEST, token: TOKEN, shopifyQuery: "{ products { edges { node { id handle } } } }", columns: ["handle"],
        includeVariants: false, includeRowHash: false,
      });
      if (!live.ok) throw new Error(`start_bulk_export: ${live.value}`);
      await control("POST", "bulk/advance", { domain: TEST, id: live.value.id, to: "RUNNING" });
      await exportFromPage(driver);
      const third = (await control("GET", `bulk?domain=${TEST}`)).at(-1);
      const thirdName = `Bulk Operation #${third.id.split("/").pop()}`;
      await control("POST", "bulk/advance", { domain: TEST, id: imp.value.id, to: "COMPLETED" });

      // Cancel: no confirmation, the row turns cancelled and becomes a problem row.
      await rowOf(driver, thirdName, (r) => r.status === "Created" || r.status === "Running");
      await (await (await rowElement(driver, thirdName)).findElement(By.css("[data-testid=job-cancel]"))).click();
      const cancelled = await rowOf(driver, thirdName, (r) => r.status === "Cancelled");
      expectEqual(cancelled.problem, "true", "a cancelled row is marked");

      const importName = imp.value.name;
      const failed = await rowOf(driver, importName, (r) => r.status === "Completed" && r.errors !== "");
      expectEqual(failed.errors, "2 errors", "the import's error badge");
      expectEqual(failed.problem, "true", "an import with failed lines is marked");
      await rowOf(driver, `Bulk Operation #${live.value.id.split("/").pop()}`, (r) => r.status === "Running");
      await screenshot(driver, "history-states.png");

      // The inspection of the import.
      await (await (await rowElement(driver, importName)).findElement(By.css("[data-testid=job-inspect]"))).click();
      const dialog = await waitFor(driver, By.css("[data-testid=inspect-dialog]"));
      await driver.wait(async () => (await dialog.findElements(By.css("[data-testid=inspect-errors]"))).length === 1, 20000);
      const text = await dialog.getText();
      for (const want of ["Inspect import result", importName, "TOTAL LINES", "SUCCESS", "ERRORS"])
        if (!text.toUpperCase().includes(want.toUpperCase())) throw new Error(`inspect dialog lacks ${want}: ${text}`);
      const lines = await driver.executeScript(
        "return [...document.querySelectorAll('[data-testid=inspect-errors] tbody tr')].map((r) => [...r.cells].map((c) => c.textContent))");
      expectEqual(lines.map((l) => l[0]), ["2", "3"], "the failed lines");
      await screenshot(driver, "history-inspect.png");
      await driver.findElement(By.css("body")).sendKeys("\uE00C");

      // The dashboard: the store's figures and the four newest jobs.
      await go(driver, "dashboard");
      const shopInfo = (await invoke(driver, "verify_store", { domain: TEST, token: TOKEN })).value;
      await driver.wait(async () => (await driver.findElements(By.css("[data-testid=recent-job]"))).length === 4, 15000);
      const figure = async (label) =>
        driver.executeScript(`return document.querySelector('[data-testid=figure-${label}] .text-2xl').textContent`);
      const figures = async () =>
        [await figure("Products"), await figure("Variants"), await figure("Plan"), await figure("Currency")];
      const wanted = [shopInfo.products, shopInfo.variants || "—", shopInfo.plan, shopInfo.currency];
      // The import above changed the store's counts; the card shows them once the poll has refreshed the store.
      await driver.wait(async () => JSON.stringify(await figures()) === JSON.stringify(wanted), 75000).catch(() => {});
      expectEqual(await figures(), wanted, "the figure cards");
      await screenshot(driver, "dashboard.png");

      // The translation download dialog, when the translations backend answers.
      const tx = await invoke(driver, "start_translations_bulk_export", {
        domain: TEST, token: TOKEN, resourceType: "PRODUCT", targetLocale: "fr", marketId: null, marketName: null,
      });
      if (!tx.ok && String(tx.value).endsWith("is not available yet.")) {
        console.log("  (translations backend not available yet: dialog check left out)");
        return;
      }
      if (!tx.ok) throw new Error(`start_translations_bulk_export: ${tx.value}`);
      await control("POST", "bulk/advance", { domain: TEST, id: tx.value.id, to: "COMPLETED" });
      await go(driver, "history");
      const txName = tx.value.name;
      await rowOf(driver, txName, (r) => r.status === "Completed");
      await (await (await rowElement(driver, txName)).findElement(By.css("[data-testid=job-download]"))).click();
      const txDialog = await waitFor(driver, By.css("[data-testid=translation-download-dialog]"));
      await driver.wait(async () => (await txDialog.findElements(By.css("[data-testid=match-count]"))).length === 1, 20000);
      const statusGroup = await txDialog.findElement(By.css("[data-testid=chip-group-Status]"));
      await (await statusGroup.findElement(By.css("[data-slot=chip]"))).click();
      const count = await (await txDialog.findElement(By.css("[data-testid=match-count]"))).getText();
      await screenshot(driver, "translation-dialog.png");
      const matched = Number(count.split(" ")[0].replace(/\D/g, ""));
      const txFile = path.join(artifacts, "history-translations.csv");
      await (await txDialog.findElement(By.css("[data-testid=translation-download]"))).click();
      await saveThroughDialog(txFile);
      await sleep(500);
      expectEqual(pythonCsv(txFile).length - 1, matched, "rows written equal the match count");
    });
}
