// The products export in the real window against the fake Admin API: a
// filter with a vendor and a metafield rule, columns with a metafield,
// images and variants, the dry run, a saved query that outlives a restart,
// the export start, the history, and a download of that export.
import fs from "node:fs";
import path from "node:path";
import {
  By, TEST_STORE as TEST, TEST_TOKEN as TOKEN, addRule, artifacts, byText, click, clickUntil, closePopover, connectTestStore,
  control, expectEqual, forgetSavedStores, goTo, invoke, pickFromList, pickerText, repo, requireFakeAdmin, saveCurrentQuery,
  screenshot, searchText, shown, until, waitFor, waitForPickerCount, waitForSearch, waitUntil, withWindow,
} from "../lib.mjs";

const QUERY_NAME = "Acme cotton";
const OPTIONS = ["option1Name", "option1Value", "option2Name", "option2Value", "option3Name", "option3Value"];
const DEFAULTS = ["title", "vendor", "productType", "status", "totalInventory", "price"];
// The header the export must have: handle, the option columns that variants
// bring, the chosen columns in their order, the image slots, then the
// variant count that variants bring.
const HEADER = ["handle", ...OPTIONS, ...DEFAULTS, "sku", "metafields.custom.material", "variantMetafields.custom.size_note",
  "image1Src", "image1Alt", "image2Src", "image2Alt", "variantsCount"];
const SEARCH = "status:active AND vendor:Acme AND metafields.custom.material:Cotton";

async function openExport(driver) {
  await goTo(driver, "export");
  await waitFor(driver, byText("Export products", "h1"));
  await waitForPickerCount(driver, "7 of 35 columns");
}


// Switches the image columns on; the probe then counts the most images among the matching products.
async function includeImages(driver) {
  const box = By.css("[data-testid=include-images]");
  await clickUntil(driver, box, async () => (await (await waitFor(driver, box)).getAttribute("data-state")) === "checked",
    "Include images");
  await waitUntil(driver, async () => (await driver.findElement(By.css("[data-testid=image-count]")).getAttribute("value")) === "2",
    "the probed image count");
}

// Polls the operations through the bridge until the newest is finished.
async function finishedExport(driver) {
  let op;
  await waitUntil(driver, async () => {
    const ops = await invoke(driver, "get_bulk_operations", { domain: TEST, token: TOKEN });
    if (!ops.ok) throw new Error(`get_bulk_operations: ${ops.value}`);
    op = ops.value.find((o) => o.type === "Export" && o.meta?.kind === "products_export");
    if (op && ["Failed", "Cancelled", "Expired"].includes(op.status)) throw new Error(`export ended ${op.status}`);
    return op && op.status === "Completed" && op.resultUrl;
  }, () => `the export did not complete: ${JSON.stringify(op?.status)}`, 90000);
  return op;
}

export const scenarios = [
  ["a filtered export with metafield, image and variant columns: preview, saved query, start, history, download", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    // The fake's own parse-and-validate against the 2026-04 schema.
    const { prepare } = await import(path.join(repo, "tests/fake-admin/lib/graphql.mjs"));

    await withWindow(async (driver) => {
      await connectTestStore(driver);
      await openExport(driver);
      expectEqual(await searchText(driver), "status:active", "the default filter");

      await addRule(driver, "Vendor", null, "Acme");
      await addRule(driver, "Custom · Material", "material", "Cotton");
      await waitForSearch(driver, SEARCH);

      // Columns: a metafield, a variant metafield and SKU (which switches variants on), picked in the list that stays open.
      const picker = By.css("[data-testid=column-picker]");
      await pickFromList(driver, picker, "SKU", "sku");
      await pickFromList(driver, picker, "custom.material", "material");
      await pickFromList(driver, picker, "custom · Size note", "size note");
      await screenshot(driver, "export-column-picker.png");
      // The list opens beside the window's right edge: it keeps a few pixels from every edge, its corners whole.
      const list = await driver.executeScript(`
        const r = document.querySelector("[data-slot=popover-content]:has([cmdk-root])").getBoundingClientRect();
        return { left: r.left, top: r.top, right: window.innerWidth - r.right, bottom: window.innerHeight - r.bottom };`);
      if (Object.values(list).some((gap) => gap < 4)) throw new Error(`the column list touches the window's edge: ${JSON.stringify(list)}`);
      await closePopover(driver);
      expectEqual(await pickerText(driver), "10 of 35 columns", "picker count");
      const variants = await driver.findElement(By.css("[data-testid=include-variants]"));
      expectEqual([await variants.getAttribute("data-state"), await variants.getAttribute("disabled")], ["checked", "true"],
        "variants switched on and locked");
      await waitFor(driver, byText("(auto)"));

      // Images: the probe counts the most images among the matching products.
      await includeImages(driver);

      // The dry run shows the fake's rows: the one matching product and its three variants. A second
      // press of the button only runs it again.
      await clickUntil(driver, By.css("[data-testid=dry-run]"), () => shown(driver, By.css("[data-testid=preview-table]")),
        "Dry run preview");
      const preview = await waitFor(driver, By.css("[data-testid=preview-table]"));
      await waitFor(driver, byText("Showing 4 rows of 1 product"));
      const rows = await preview.findElements(By.css("tbody tr"));
      expectEqual(rows.length, 4, "preview rows (the product and its three variants)");
      const cells = await driver.executeScript(
        "return [...document.querySelectorAll('[data-testid=preview-table] tbody tr')].map((r) => [...r.cells].map((c) => c.textContent.trim()).join(' | '))");
      if (!cells[0].includes("Red Shirt") || !cells[0].includes("Cotton") || !cells[0].includes("active"))
        throw new Error(`product row: ${cells[0]}`);
      if (!cells.slice(1).every((c) => c.split(" | ")[1] === "variant") || !cells.some((c) => c.includes("Runs large")))
        throw new Error(`variant rows: ${JSON.stringify(cells)}`);
      await driver.executeScript("window.scrollTo(0, document.body.scrollHeight)");
      await screenshot(driver, "export-preview.png");

      // Save the query under a name.
      await saveCurrentQuery(driver, QUERY_NAME, "1 saved");

      // Half of a pasted emoji in a value: the search text holds U+FFFD in its
      // place, and the preview is asked for, not refused by the bridge.
      await driver.executeScript(`
        const input = [...document.querySelectorAll("input[aria-label=Value]")].at(-1);
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, input.value + "\\ud83d");
        input.dispatchEvent(new Event("input", { bubbles: true }));`);
      await waitForSearch(driver, SEARCH + "\ufffd");
      await click(driver, By.css("[data-testid=dry-run]"), "Dry run preview");
      await waitUntil(driver, () => shown(driver, By.xpath("//*[@data-testid='preview-error' or normalize-space(.)='No products match this query.']")),
        "the preview of a value with a lone surrogate");
      if (await shown(driver, By.css("[data-testid=preview-error]")))
        throw new Error(`preview refused: ${await driver.findElement(By.css("[data-testid=preview-error]")).getText()}`);
    });

    // After a restart the saved query brings the filter and the columns back.
    let started;
    await withWindow(async (driver) => {
      await openExport(driver);
      expectEqual(await searchText(driver), "status:active", "a fresh page starts from the default filter");
      const entry = byText(QUERY_NAME, "button");
      await clickUntil(driver, By.css("[data-testid=saved-queries-list]"), () => shown(driver, entry), "the saved queries");
      await clickUntil(driver, entry, async () => (await searchText(driver)) === SEARCH, `the saved query ${QUERY_NAME}`);
      expectEqual(await pickerText(driver), "10 of 35 columns", "columns loaded");
      await includeImages(driver);

      const before = Date.now();
      // The export starts a bulk operation: one click, then its result.
      await click(driver, By.css("[data-testid=export]"), "Export all to CSV");
      await driver.wait(until.urlIs("quillnest://app/history"), 60000);
      started = before;

      // The operation is listed by the store, with the chosen header in its job description.
      const op = await finishedExport(driver);
      expectEqual(op.meta.columns, HEADER, "header in the job description");
      expectEqual([op.meta.includeVariants, op.meta.includeRowHash], [true, true], "flags in the job description");

      // The bulk query that the fake received is valid against the schema and selects what the columns need.
      const listed = await control("GET", `bulk?domain=${TEST}`);
      const received = (listed.operations ?? listed).find((o) => o.id === op.id);
      if (!received) throw new Error(`the fake has no operation ${op.id}: ${JSON.stringify(listed).slice(0, 400)}`);
      expectEqual(received.groupObjects, true, "the operation groups child lines under their parent");
      const text = String(received.query).replace(/^# @meta: .*\n/, "");
      const { errors } = prepare(text);
      if (errors) throw new Error(`bulk query invalid: ${errors.map((e) => e.message).join("; ")}\n${text}`);
      for (const needed of [
        `products(query: "${SEARCH}")`,
        "priceRangeV2 { minVariantPrice { amount currencyCode } }",
        'mf_custom_material: metafield(namespace: "custom", key: "material") { value type }',
        'mf_custom_size_note: metafield(namespace: "custom", key: "size_note") { value type }',
        "media(query: \"media_type:IMAGE\", sortKey: POSITION, first: 2) { edges { node { __typename ... on MediaImage { image { url altText } } } } }",
        "selectedOptions { name value }",
        "sku",
        "variantsCount { count }",
      ]) if (!text.includes(needed)) throw new Error(`bulk query lacks ${needed}:\n${text}`);
      fs.writeFileSync(path.join(artifacts, "export-bulk-query.graphql"), text);

      // A download of that export carries exactly the chosen columns, then the meta block.
      const dest = path.join(artifacts, "export-download.csv");
      const got = await invoke(driver, "download_bulk_csv", {
        url: op.resultUrl, destPath: dest, opId: op.id, domain: TEST, token: TOKEN, storeId: TEST,
      });
      if (!got.ok) throw new Error(`download_bulk_csv: ${got.value}`);
      const lines = fs.readFileSync(dest, "utf8").split("\n");
      expectEqual(lines[0].split(","), [...HEADER, "TYPE", "ORDER", "id", "HASH", "COMMAND"], "CSV header");
      if (!lines[1].startsWith("red-shirt,")) throw new Error(`first row: ${lines[1]}`);
      await screenshot(driver, "export-history.png");
    });
    if (!started) throw new Error("the export did not start");
  }],
];
