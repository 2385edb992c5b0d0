// The collections round trip in the real window against the fake Admin API:
// export from the collections page with a metafield column, download it
// through the history page, edit it as a merchant would (a smart
// collection's rule, a banner, a new custom collection with products by
// handle, one deleted), import it on the page, check the plan, Apply,
// watch the three phases complete in the history, export again and find
// exactly those edits on the store.
import path from "node:path";
import {
  By, TEST_STORE, TEST_TOKEN, artifacts, attributeOf, byText, chooseFile, click, clickUntil, closePopover,
  connectTestStore, control, expectEqual, forgetSavedStores, goTo, invoke, pickerText, pickFromList, readCsv,
  requireFakeAdmin, saveCurrentQuery, saveThroughDialog, screenshot, setTheme, storesFile, textOf, until, waitFor,
  waitForPickerCount, waitUntil, withWindow, writeCsv,
} from "../lib.mjs";

const QUERY_NAME = "Everything";
const PHASES = ["Create collections", "Update collections", "Delete collections"];

async function openCollections(driver) {
  await goTo(driver, "collections");
  await waitFor(driver, byText("Collections", "h1"));
  await waitForPickerCount(driver, "8 of 13 columns");
}

// The Banner metafield column joins the default columns.
async function addBannerColumn(driver) {
  await pickFromList(driver, By.css("[data-testid=column-picker]"), "Banner");
  await closePopover(driver);
  expectEqual(await pickerText(driver), "9 of 13 columns", "picker count with the banner");
}

async function operations(driver) {
  const ops = await invoke(driver, "get_bulk_operations", { domain: TEST_STORE, token: TEST_TOKEN });
  if (!ops.ok) throw new Error(`get_bulk_operations: ${ops.value}`);
  return ops.value;
}

async function finishedExport(driver, after) {
  let op;
  await waitUntil(driver, async () => {
    op = (await operations(driver)).find((o) => o.meta?.kind === "collections_export" && !after.has(o.id));
    if (op && ["Failed", "Cancelled", "Expired"].includes(op.status)) throw new Error(`export ended ${op.status}`);
    return op && op.status === "Completed" && op.resultUrl;
  }, () => `the collections export did not complete: ${JSON.stringify(op?.status)}`, 90000);
  return op;
}

// Exports from the page and waits for the store to finish it. The click
// starts a bulk operation: one click, then its result.
async function exportFromPage(driver) {
  const before = new Set((await operations(driver)).map((o) => o.id));
  await click(driver, By.css("[data-testid=export]"), "Export");
  await driver.wait(until.urlIs("quillnest://app/history"), 60000);
  return finishedExport(driver, before);
}

const downloadOf = (name) =>
  By.xpath(`//tr[@data-testid='history-row'][.//*[normalize-space(.)=${JSON.stringify(name)}]]//*[@data-testid='job-download']`);

async function historyStatuses(driver) {
  return driver.executeScript(`return [...document.querySelectorAll('[data-testid=history-row]')].map((r) => ({
    text: r.textContent, status: r.querySelector('[data-testid=job-status]')?.textContent ?? '' }))`);
}

const tiles = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('[data-testid=count-tile]')].map((t) =>
    t.dataset.label + " " + t.querySelector('[data-testid=count-value]').textContent)`);

// The file as rows keyed by handle, without the cells an import or export
// renumbers (ORDER, id) or recomputes (HASH).
function byHandle(file) {
  const [header, ...rows] = file;
  const skip = new Set(["ORDER", "id", "HASH"].map((h) => header.indexOf(h)));
  const at = header.indexOf("handle");
  return Object.fromEntries(rows.map((r) => [r[at], Object.fromEntries(header.map((h, i) => [h, r[i] ?? ""]).filter((_, i) => !skip.has(i)))]));
}

export const scenarios = [
  ["collections: export, download, edit, import with plan, three phases in the history, export again shows exactly the edits", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    await control("POST", "seed", {
      domain: TEST_STORE, merge: true,
      data: { collections: [
        { title: "Old Stuff", handle: "old-stuff", products: ["draft-lamp"] },
        { title: "Kitchen", handle: "kitchen", sortOrder: "ALPHA_ASC", products: ["blue-mug"] },
      ] },
    });
    forgetSavedStores();
    try {
      await roundTrip();
    } finally {
      await control("POST", "reset");
    }
  }],
];

async function roundTrip() {
  await withWindow(async (driver) => {
    await connectTestStore(driver);
    await openCollections(driver);
    await setTheme(driver, "light");

    // The type switch: the membership note belongs to "Custom + Smart" only.
    const note = By.css("[data-testid=membership-note]");
    const kind = (label) => By.xpath(`//button[@role="radio"][normalize-space(.)=${JSON.stringify(label)}]`);
    const chosen = async (label) => (await attributeOf(driver, kind(label), "aria-checked")) === "true";
    await waitFor(driver, note);
    await clickUntil(driver, kind("Smart only"), () => chosen("Smart only"), "Smart only");
    expectEqual((await driver.findElements(note)).length, 0, "no membership note for smart only");
    await clickUntil(driver, kind("Custom + Smart"), () => chosen("Custom + Smart"), "Custom + Smart");
    await waitFor(driver, note);
    await addBannerColumn(driver);
    expectEqual((await driver.findElements(By.css("[data-testid=search-text]"))).length, 0, "no filter box for the empty filter");

    // A saved query of this page lives under its own key.
    await saveCurrentQuery(driver, QUERY_NAME, "1 saved");
    const saved = storesFile()[`exportQueries_collections_${TEST_STORE}`];
    expectEqual(saved?.map((q) => [q.name, q.columns.at(-1)]), [[QUERY_NAME, "metafields.custom.banner"]], "the collections saved query");
    expectEqual(storesFile()[`exportQueries_${TEST_STORE}`], undefined, "nothing under the products key");

    await screenshot(driver, "collections-export-light.png");
    await setTheme(driver, "dark");
    await screenshot(driver, "collections-export-dark.png");
    await setTheme(driver, "light");

    // Export, then download through the history page and the native dialog.
    const first = await exportFromPage(driver);
    expectEqual(first.meta.columns,
      ["handle", "title", "descriptionHtml", "type", "sortOrder", "templateSuffix", "rules", "products", "metafields.custom.banner"],
      "the job's columns");
    const downloaded = path.join(artifacts, "collections-export.csv");
    await click(driver, downloadOf(first.name), `the download of ${first.name}`);
    await saveThroughDialog(downloaded);
    const file = readCsv(downloaded);
    const header = file[0];
    expectEqual(header.slice(-5), ["TYPE", "ORDER", "id", "HASH", "COMMAND"], "the meta block");
    const before = byHandle(file);
    expectEqual(Object.keys(before).sort(), ["acme-goods", "kitchen", "old-stuff", "summer-sale"], "the exported collections");
    expectEqual([before["acme-goods"].type, before["summer-sale"].type], ["SMART", "CUSTOM"], "collection kinds");

    // The merchant's edits.
    const col = (name) => header.indexOf(name);
    const edited = file.map((r) => [...r]);
    for (const row of edited.slice(1)) {
      const handle = row[col("handle")];
      if (handle === "acme-goods") row[col("rules")] = "(VENDOR = 'Northwind')";
      if (handle === "summer-sale") row[col("metafields.custom.banner")] = "Cool deals";
      if (handle === "old-stuff") row[col("COMMAND")] = "DELETE";
    }
    const fresh = header.map(() => "");
    fresh[col("handle")] = "new-picks";
    fresh[col("title")] = "New Picks";
    fresh[col("type")] = "CUSTOM";
    fresh[col("products")] = "red-shirt, blue-mug";
    fresh[col("TYPE")] = "COLLECTION";
    fresh[col("COMMAND")] = "CREATE";
    edited.push(fresh);
    const editedFile = path.join(artifacts, "collections-edited.csv");
    writeCsv(editedFile, edited);

    // The import on the page: the plan of exactly those edits.
    await openCollections(driver);
    await chooseFile(driver, editedFile);
    await waitFor(driver, By.css("[data-testid=file-bar]"));
    const apply = await waitFor(driver, By.css("[data-testid=apply]"));
    let label = "";
    await waitUntil(driver, async () => (label = await apply.getText()) === "Apply 1 create · 2 update · 1 delete" && (await apply.isEnabled()),
      async () => `apply button reads ${JSON.stringify(label)}, tiles ${JSON.stringify(await tiles(driver))}`, 60000);
    expectEqual(await tiles(driver), ["Create 1", "Update 2", "Delete 1", "Unchanged 1", "Not sent 0"], "the plan's tiles");
    // summer-sale's members were not edited: no word of membership.
    const warnings = await driver.executeScript("return document.querySelector('[data-testid=guard-warnings]')?.textContent ?? ''");
    expectEqual(warnings, "", "no safety warning");
    expectEqual((await driver.findElements(By.css("[data-testid=coercion-errors]"))).length, 0, "no coercion errors");
    expectEqual((await driver.findElements(By.css("[data-testid=refusals]"))).length, 0, "nothing held back");
    const deletion = await textOf(driver, By.css("[data-testid=deletion-alert]"));
    if (!deletion.startsWith("1 collection marked COMMAND=DELETE will be permanently deleted")) throw new Error(`deletion alert: ${deletion}`);
    const previewHandles = await driver.executeScript(
      "return [...document.querySelectorAll('[data-testid=preview-row]')].map((r) => r.cells[0].textContent)");
    expectEqual([...previewHandles].sort(), ["acme-goods", "new-picks", "old-stuff", "summer-sale"], "the acted rows in the preview");
    // The import half at the top of the window, then its preview and buttons.
    const showImport = () => driver.executeScript(
      "[...document.querySelectorAll('h2')].find((h) => h.textContent.trim() === 'Import collections').scrollIntoView({block: 'start'})");
    const showEnd = () => driver.executeScript("document.querySelector('[data-testid=apply]').scrollIntoView({block: 'end'})");
    for (const theme of ["light", "dark"]) {
      await setTheme(driver, theme);
      await showImport();
      await screenshot(driver, `collections-plan-${theme}.png`);
      await showEnd();
      await screenshot(driver, `collections-plan-preview-${theme}.png`);
    }
    await setTheme(driver, "light");

    // Apply: the first phase starts, the others follow as each completes.
    // Apply starts the first phase: one click, then its result.
    await click(driver, apply, "Apply");
    await driver.wait(until.urlIs("quillnest://app/history"), 60000);
    let imports = [];
    await waitUntil(driver, async () => {
      imports = (await operations(driver)).filter((o) => o.meta?.kind === "collections_import");
      return (imports.length === 3 && imports.every((o) => o.status === "Completed")) ||
        imports.some((o) => ["Failed", "Cancelled", "Expired"].includes(o.status));
    }, () => `the import phases: ${JSON.stringify(imports.map((o) => [o.meta.label, o.status]))}`, 180000);
    const byLabel = Object.fromEntries(imports.map((o) => [o.meta.label, o]));
    expectEqual(PHASES.map((l) => byLabel[l]?.status), ["Completed", "Completed", "Completed"], "the three phases");
    const started = PHASES.map((l) => Date.parse(byLabel[l].createdAt));
    if (!(started[0] <= started[1] && started[1] <= started[2])) throw new Error(`phases started out of order: ${started}`);
    if (Date.parse(byLabel["Update collections"].createdAt) < Date.parse(byLabel["Create collections"].completedAt))
      throw new Error("update started before create completed");
    let rows = [];
    await waitUntil(driver, async () => {
      rows = await historyStatuses(driver);
      return PHASES.every((l) => rows.some((r) => r.text.includes(l) && r.status === "Completed"));
    }, () => `history rows: ${JSON.stringify(rows)}`);
    await screenshot(driver, "collections-history.png");
    for (const o of imports) {
      const summary = await invoke(driver, "inspect_bulk_result", { url: o.resultUrl });
      if (!summary.ok || summary.value.errorCount !== 0) throw new Error(`${o.meta.label}: ${JSON.stringify(summary.value)}`);
    }

    // Export again: the store holds exactly the edits.
    await openCollections(driver);
    await addBannerColumn(driver);
    const again = await exportFromPage(driver);
    const after = path.join(artifacts, "collections-after.csv");
    const got = await invoke(driver, "download_bulk_csv", {
      url: again.resultUrl, destPath: after, opId: again.id, domain: TEST_STORE, token: TEST_TOKEN, storeId: TEST_STORE,
    });
    if (!got.ok) throw new Error(`download_bulk_csv: ${got.value}`);
    const now = byHandle(readCsv(after));
    const want = structuredClone(before);
    delete want["old-stuff"];
    want["acme-goods"].rules = "(VENDOR = 'Northwind')";
    want["summer-sale"]["metafields.custom.banner"] = "Cool deals";
    want["new-picks"] = { ...Object.fromEntries(Object.keys(before["kitchen"]).map((k) => [k, now["new-picks"]?.[k] ?? ""])),
      handle: "new-picks", title: "New Picks", type: "CUSTOM", rules: "", "metafields.custom.banner": "", TYPE: "COLLECTION" };
    expectEqual(now, want, "the collections after the import");
    // The new collection holds the products named by handle (a smart collection's cell stays empty).
    const members = (cell) => cell.split(",").map((p) => p.trim()).filter(Boolean);
    expectEqual(members(now["new-picks"].products), members(before["summer-sale"].products), "the new collection's products");
  });
}
