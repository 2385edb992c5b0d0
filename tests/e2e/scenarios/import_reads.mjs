// The store reads before a products plan, in the real window against the
// fake Admin API with its default cost bucket: while a long read runs the
// page says what it reads and how far it is; a failed read names what
// failed, and Retry reads again and plans.
import path from "node:path";
import {
  By, artifacts, byText, chooseFile, click, connectTestStore, control, eventually, expectEqual, forgetSavedStores, goTo,
  requireFakeAdmin, screenshot, waitFor, waitForPickerCount, waitUntil, withWindow, writeCsv,
} from "../lib.mjs";

const textContent = (driver, testId) =>
  driver.executeScript(`return document.querySelector('[data-testid=${testId}]')?.textContent ?? ''`);

// 600 new products: their handles are looked up in requests of 250.
function newProducts() {
  const rows = [["handle", "title", "vendor", "TYPE", "ORDER", "id", "HASH", "COMMAND"]];
  for (let i = 0; i < 600; i++) rows.push([`e2e-new-${i}`, `New ${i}`, "Acme", "PRODUCT", "", "", "", "CREATE"]);
  const file = path.join(artifacts, "import-new-products.csv");
  writeCsv(file, rows);
  return file;
}

// The import page with its lookups in: the metafield definitions (the export
// page waits for them; the window keeps them) and the labels, so that the
// file's plan is built once and its reads are the ones watched.
async function onImportPage(driver) {
  await connectTestStore(driver);
  await goTo(driver, "export");
  await waitForPickerCount(driver, /^7 of \d+ columns$/);
  await goTo(driver, "import");
  await waitFor(driver, byText("Import changes", "h1"));
  await waitUntil(driver, async () => (await textContent(driver, "labels-status")).startsWith("2 metaobject labels loaded live"),
    "the metaobject labels");
}

const planned = async (driver) => (await textContent(driver, "apply")) === "Apply 600 upserts";

export const scenarios = [
  ["a long store read shows what is read and how far it has got", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    // The store answers the first 250 handles and keeps what the lookup asks next until released: the
    // next handles, or the store's product count when the lookup finds one bulk query sooner.
    await control("POST", "faults", { match: { operation: "ProductsByHandle" }, skip: 1, action: { type: "hold" } });
    await control("POST", "faults", { match: { operation: "StoreProductsCount" }, action: { type: "hold" } });
    try {
      await withWindow(async (driver) => {
        await onImportPage(driver);
        await chooseFile(driver, newProducts());
        await eventually(async () => (await control("GET", "faults")).some((f) => f.hits === 1),
          "the lookup's next request reaching the store");
        const reading = "Looking up the handles of products without an id: 250 of 600";
        let shows = "";
        await waitUntil(driver, async () => (shows = await textContent(driver, "store-reading")) === reading,
          () => `the reading text shows ${JSON.stringify(shows)}`);
        expectEqual(await textContent(driver, "apply"), "Building plan…", "the Apply button while reading");
        await screenshot(driver, "import-reading-progress.png");
        expectEqual(await control("POST", "faults/release"), { released: 1 }, "the held answer");
        await waitUntil(driver, () => planned(driver), "the plan of 600 new products", 60000);
        expectEqual((await driver.findElements(By.css("[data-testid=store-reading]"))).length, 0, "reading texts after the plan");
      });
    } finally {
      await control("DELETE", "faults");
    }
  }],

  ["a failed store read names what failed and Retry plans", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    // The handle lookup fails until the store is mended, whichever builds the page starts meanwhile.
    await control("POST", "faults", { match: { operation: "ProductsByHandle" }, times: 0, action: { type: "status", status: 500, body: "{}" } });
    try {
      await withWindow(async (driver) => {
        await onImportPage(driver);
        await chooseFile(driver, newProducts());
        const failed =
          "Couldn't build the import plan: the handle lookup failed — Shopify API error: HTTP 500 Internal Server Error";
        let shows = "";
        await waitUntil(driver, async () => (shows = await textContent(driver, "plan-error")) === failed,
          () => `the plan error reads ${JSON.stringify(shows)}`);
        expectEqual(await (await waitFor(driver, By.css("[data-testid=apply]"))).isEnabled(), false, "Apply after the failed read");
        await screenshot(driver, "import-read-failed.png");
        await control("DELETE", "faults");
        await click(driver, By.css("[data-testid=retry-reads]"), "Retry");
        await waitUntil(driver, () => planned(driver), "the plan after Retry", 60000);
        expectEqual((await driver.findElements(By.css("[data-testid=plan-error]"))).length, 0, "plan errors after Retry");
      });
    } finally {
      await control("DELETE", "faults");
      await control("POST", "reset");
    }
  }],
];
