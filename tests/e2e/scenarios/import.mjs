// The products import road in the real window against the fake Admin API:
// export with variants, download through the save dialog, edit the file as a
// merchant would, choose it on the import page, check the plan, apply it,
// watch its phases complete in the history, and export again to see exactly
// the edits on the store.
import path from "node:path";
import {
  By, artifacts, byText, chooseFile, click, clickUntil, closePopover, connectTestStore, control, eventually, expectEqual,
  forgetSavedStores, goTo, historyRow, pickFromList, readCsv, requireFakeAdmin, saveThroughDialog, screenshot, setTheme, until,
  waitFor, waitForPickerCount, waitUntil, withWindow, writeCsv,
} from "../lib.mjs";

const TEST = "test-store.myshopify.com";
const META = ["TYPE", "ORDER", "id", "HASH", "COMMAND"];
const PRODUCT_CELLS = /^(handle|title|vendor|productType|status|metafields\..*)$/;

// A products export with variants, SKUs and the material metafield, downloaded
// from the history through the save dialog; gives the file's rows. A second
// export in the same window finds the columns chosen for the first.
export async function exportAndDownload(driver, name, { again = false } = {}) {
  await goTo(driver, "export");
  await waitFor(driver, byText("Export products", "h1"));
  const variants = By.css("[data-testid=include-variants]");
  const ticked = async () => (await (await waitFor(driver, variants)).getAttribute("data-state")) === "checked";
  if (again) {
    await waitForPickerCount(driver, /^9 of \d+ columns$/);
    if (!(await ticked())) throw new Error("the export page forgot its variants");
  } else {
    await waitForPickerCount(driver, /^7 of \d+ columns$/);
    const picker = By.css("[data-testid=column-picker]");
    await pickFromList(driver, picker, "SKU", "sku");
    await closePopover(driver);
    await pickFromList(driver, picker, "custom.material", "material");
    await closePopover(driver);
    if (!(await ticked())) await clickUntil(driver, variants, ticked, "Include variants");
  }
  // The export starts a bulk operation: one click, then its result.
  await click(driver, By.css("[data-testid=export]"), "Export all to CSV");
  await driver.wait(until.urlIs("quillnest://app/history"), 60000);

  const op = (await control("GET", `bulk?domain=${TEST}`)).at(-1);
  const opName = `Bulk Operation #${op.id.split("/").pop()}`;
  await historyRow(driver, opName, (r) => r.status === "Completed");
  await click(driver, By.xpath(
    `//tr[@data-testid='history-row'][.//*[normalize-space(.)=${JSON.stringify(opName)}]]//*[@data-testid='job-download']`),
  `the download of ${opName}`);
  const file = path.join(artifacts, name);
  await saveThroughDialog(file);
  return readCsv(file);
}

// The merchant's edits: a title, a price, a deleted variant and a new product.
function edit(rows) {
  const [header, ...body] = rows;
  const col = (h) => {
    const i = header.indexOf(h);
    if (i < 0) throw new Error(`the export has no ${h} column: ${header.join(",")}`);
    return i;
  };
  const find = (type, key, value) => {
    const r = body.find((x) => x[col("TYPE")] === type && x[col(key)] === value);
    if (!r) throw new Error(`no ${type} row with ${key}=${value}`);
    return r;
  };
  find("PRODUCT", "handle", "red-shirt")[col("title")] = "Red Shirt Deluxe";
  find("PRODUCT_VARIANT", "sku", "RS-M")[col("price")] = "22.50";
  find("PRODUCT_VARIANT", "sku", "RS-L")[col("COMMAND")] = "DELETE";
  const blank = () => header.map(() => "");
  const product = blank();
  Object.entries({ handle: "green-cap", title: "Green Cap", vendor: "Acme", productType: "Hats", TYPE: "PRODUCT", COMMAND: "CREATE" })
    .forEach(([k, v]) => (product[col(k)] = v));
  const variant = blank();
  Object.entries({ sku: "GC-1", price: "15.00", TYPE: "PRODUCT_VARIANT" }).forEach(([k, v]) => (variant[col(k)] = v));
  return [header, ...body, product, variant];
}

// A file's rows keyed by what a merchant recognises them by, without the
// columns that the store and the export recompute.
function catalogue(rows) {
  const [header, ...body] = rows;
  const skip = new Set(["ORDER", "id", "HASH", "COMMAND", "totalInventory", "variantsCount"]);
  const keep = header.map((h, i) => (skip.has(h) ? -1 : i)).filter((i) => i >= 0);
  const out = {};
  let handle = "";
  for (const r of body) {
    const type = r[header.indexOf("TYPE")];
    if (type === "PRODUCT") handle = r[header.indexOf("handle")];
    const key = type === "PRODUCT" ? `product ${handle}` : `variant ${handle}/${r[header.indexOf("sku")]}`;
    // A variant row repeats its product's cells; the product row holds them.
    const own = type === "PRODUCT" ? keep : keep.filter((i) => !PRODUCT_CELLS.test(header[i]));
    out[key] = Object.fromEntries(own.map((i) => [header[i], r[i] ?? ""]));
  }
  return out;
}

const textContent = (driver, testId) =>
  driver.executeScript(`return document.querySelector('[data-testid=${testId}]')?.textContent ?? ''`);

const tiles = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('[data-testid=count-tile]')]
    .map((t) => t.dataset.label + " " + t.querySelector('[data-testid=count-value]').textContent)`);

export const scenarios = [
  ["an exported products CSV, edited, planned, applied in phases; the next export holds exactly the edits", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    await withWindow(async (driver) => {
      await connectTestStore(driver);
      const before = await exportAndDownload(driver, "import-before.csv");
      const edited = edit(before);
      const editedFile = path.join(artifacts, "import-edited.csv");
      writeCsv(editedFile, edited);

      await goTo(driver, "import");
      await waitFor(driver, byText("Import changes", "h1"));
      await waitUntil(driver, async () => /^2 metaobject labels loaded live — used to resolve reference cells written as names$/.test(
        await textContent(driver, "labels-status")), "the metaobject labels");
      await chooseFile(driver, editedFile);
      const apply = await waitFor(driver, By.css("[data-testid=apply]"));
      let label = "";
      try {
        await waitUntil(driver, async () => (label = await textContent(driver, "apply")).startsWith("Apply ") && (await apply.isEnabled()),
        "the plan's Apply button", 60000);
      } catch {
        await screenshot(driver, "import-plan-stuck.png");
        throw new Error(`Apply reads ${JSON.stringify(label)}`);
      }
      const fileName = await textContent(driver, "file-name");
      expectEqual(fileName, "import-edited.csv", "the file bar's name");
      const planErrors = await driver.findElements(By.css("[data-testid=plan-error], [data-testid=coercion-errors]"));
      if (planErrors.length) throw new Error(`the plan has errors: ${await driver.executeScript("return arguments[0].textContent", planErrors[0])}`);
      // The edited shirt (with its variant rows) and the new product; the
      // untouched mug's rows all match their HASH, so it is unchanged. The
      // shirt's material, not edited, is not sent again.
      expectEqual(await tiles(driver),
        ["Upsert 2", "Delete 0", "Del. variants 0", "Metafields 0", "Unchanged 1", "Skipped 0", "Not sent 0"], "the count tiles");
      expectEqual(label, "Apply 2 upserts", "the Apply button");
      const preview = await driver.executeScript(
        "return [...document.querySelectorAll('[data-testid=preview-row]')].map((r) => r.textContent)");
      expectEqual(preview.length, 5, "preview rows shown");
      if (!preview[0].includes("Red Shirt Deluxe")) throw new Error(`first preview row: ${preview[0]}`);
      if (preview.some((r) => r.includes("RS-L"))) throw new Error("the deleted variant is among the acted rows");
      // Five rows to import (the shirt's three, the new product's two) are all shown, without a footer.
      const footer = await textContent(driver, "preview-footer");
      expectEqual(footer, "", "the preview footer");

      await screenshot(driver, "import-plan-light.png");
      await driver.executeScript("document.querySelector('[data-testid=apply]').scrollIntoView({ block: 'end' })");
      await screenshot(driver, "import-plan-preview-light.png");
      await setTheme(driver, "dark");
      await screenshot(driver, "import-plan-preview-dark.png");
      await driver.executeScript("document.querySelector('h1').scrollIntoView({ block: 'start' })");
      await screenshot(driver, "import-plan-dark.png");
      await setTheme(driver, "light");

      // Apply starts the first phase: one click, then its result.
      await click(driver, apply, "Apply");
      await driver.wait(until.urlIs("quillnest://app/history"), 60000);
      const upsert = await historyRow(driver, "Upsert products", (r) => r.status === "Completed", 90000);
      expectEqual(upsert.errors, "", "failed lines of the upsert");
      await screenshot(driver, "import-history.png");

      const after = await exportAndDownload(driver, "import-after.csv", { again: true });
      expectEqual(after[0], before[0], "the second export's header");
      // An export with variants carries the count an import checks the variant rows against.
      expectEqual(before[0].at(-META.length - 1), "variantsCount", "the column before the meta block");
      expectEqual(after[0].slice(-META.length), META, "the meta block");
      const want = catalogue(edited.filter((r) => r[before[0].indexOf("COMMAND")] !== "DELETE"));
      const got = catalogue(after);
      // The new product gets its id from the store; only its cells are compared.
      expectEqual(Object.keys(got).sort(), Object.keys(want).sort(), "the products and variants on the store");
      for (const key of Object.keys(want)) {
        const diff = Object.keys(want[key]).filter((h) => want[key][h] !== got[key][h] && !(want[key][h] === "" && key.includes("green-cap")));
        if (diff.length)
          throw new Error(`${key}: ${diff.map((h) => `${h} ${JSON.stringify(want[key][h])} → ${JSON.stringify(got[key][h])}`).join("; ")}`);
      }
    });
  }],

  ["a file chosen while the metaobject labels load cannot be applied until they are in", async () => {
    requireFakeAdmin();
    // A file of its own, so this holds whatever became of the round trip above.
    const edited = path.join(artifacts, "import-while-labels-load.csv");
    writeCsv(edited, [["handle", "title", "vendor", "TYPE", "ORDER", "id", "HASH", "COMMAND"],
      ["wool-scarf", "Wool Scarf", "Acme", "PRODUCT", "", "", "", "CREATE"]]);
    // The store keeps the labels' answer until the plan is on the page.
    await control("POST", "faults", { match: { operation: "metaobjectDefinitions" }, action: { type: "hold" } });
    const fetching = "fetching live metaobject labels…";
    try {
      await withWindow(async (driver) => {
        // The metafield definitions first (the window keeps them), so that the plan is built once and
        // only the labels keep Apply back.
        await goTo(driver, "export");
        await waitForPickerCount(driver, "7 of 35 columns");
        await goTo(driver, "import");
        await waitUntil(driver, async () => (await textContent(driver, "labels-status")) === fetching, "the labels being fetched");
        await chooseFile(driver, edited);
        const apply = await waitFor(driver, By.css("[data-testid=apply]"));
        // Planned with the labels held so far, but not to be applied yet.
        await waitUntil(driver, async () => (await textContent(driver, "apply")).startsWith("Apply "), "the plan's Apply button", 60000);
        expectEqual(await textContent(driver, "labels-status"), fetching, "the labels status with the plan shown");
        expectEqual(await apply.isEnabled(), false, "Apply while the labels load");
        await screenshot(driver, "import-labels-loading.png");
        await eventually(async () => (await control("GET", "faults"))[0]?.hits === 1, "the labels' request reaching the store");
        expectEqual(await control("POST", "faults/release"), { released: 1 }, "the labels' answers held");
        await waitUntil(driver, async () => (await textContent(driver, "labels-status")).startsWith("2 metaobject labels loaded live"),
          "the metaobject labels");
        await waitUntil(driver, () => apply.isEnabled(), "Apply once the labels are in");
      });
    } finally {
      // The scenarios after this file expect the seeded store.
      await control("DELETE", "faults");
      await control("POST", "reset");
    }
  }],
];
