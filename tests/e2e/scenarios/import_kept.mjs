// What an import page keeps across the window, a trip away and another
// store: a phase kept on disk reads the store again before it starts and
// holds back what the admin changed since the plan; a plan whose start lost
// its reply stays marked and Apply asks first; a file chosen for one store
// is never planned on another.
import fs from "node:fs";
import path from "node:path";
import {
  By, TEST_STORE, appOrigin, attributeOf, artifacts, byText, chooseFile, click, connectTestStore, control, eventually, expectEqual,
  forgetSavedStores, goTo, historyRow, requireFakeAdmin, screenshot, setTheme, textOf, waitFor, waitUntil, withWindow, writeCsv,
} from "../lib.mjs";
import { exportAndDownload } from "./import.mjs";
import { adminGraphql, applyTwoPhases, edit, imports, pendingTexts, phasesFile } from "./import_phases.mjs";
import { connectOtherStore, switchTo } from "./names.mjs";

const OTHER = "other-store.myshopify.com";
const THEMES = ["light", "dark"];

async function shots(driver, name) {
  for (const theme of THEMES) {
    await setTheme(driver, theme);
    await screenshot(driver, `${name}-${theme}.png`);
  }
  await setTheme(driver, "light");
}

function setCell(rows, type, key, value, column, to) {
  const [header, ...body] = rows;
  const col = (h) => {
    const i = header.indexOf(h);
    if (i < 0) throw new Error(`the export has no ${h} column: ${header.join(",")}`);
    return i;
  };
  const row = body.find((r) => r[col("TYPE")] === type && r[col(key)] === value);
  if (!row) throw new Error(`the export has no ${type} row of ${value}`);
  row[col(column)] = to;
  return rows;
}

async function storeProduct(handle) {
  const p = await control("GET", `product?domain=${TEST_STORE}&handle=${handle}`);
  const material = (p.metafields ?? []).find((m) => m.namespace === "custom" && m.key === "material")?.value ?? null;
  return { p, material, price: (sku) => String((p.variants ?? []).find((v) => v.sku === sku)?.price) };
}

async function adminSetsMaterial(handle, value) {
  const { p } = await storeProduct(handle);
  const data = await adminGraphql(
    "mutation Set($m: [MetafieldsSetInput!]!) { metafieldsSet(metafields: $m) { userErrors { message } } }",
    { m: [{ ownerId: p.id ?? `gid://shopify/Product/${p.num}`, namespace: "custom", key: "material", type: "single_line_text_field", value }] });
  if (data.metafieldsSet.userErrors.length > 0) throw new Error(`the admin's edit failed: ${JSON.stringify(data)}`);
}

const applyText = (driver) =>
  driver.executeScript("return document.querySelector('[data-testid=apply]')?.textContent ?? null");
const fileName = (driver) =>
  driver.executeScript("return document.querySelector('[data-testid=file-name]')?.getAttribute('title') ?? null");

async function planned(driver) {
  const apply = await waitFor(driver, By.css("[data-testid=apply]"));
  await waitUntil(driver, async () => (await apply.getText()).startsWith("Apply ") && (await apply.isEnabled()), "the plan's Apply", 60000);
  return apply;
}

export const scenarios = [
  ["a kept phase started after the admin changed one of its products holds that product back, names it, and applies the rest", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    fs.rmSync(phasesFile(), { force: true });
    try {
      const rows = await withWindow(async (driver) => {
        await connectTestStore(driver);
        return exportAndDownload(driver, "kept-phase-before.csv");
      });
      const file = path.join(artifacts, "kept-phase.csv");
      writeCsv(file, setCell(edit(rows, "Linen", "23.00"), "PRODUCT", "handle", "blue-mug", "metafields.custom.material", "Stoneware"));

      const upsert = await withWindow((driver) => applyTwoPhases(driver, file));
      await control("POST", "bulk/advance", { domain: TEST_STORE, id: upsert.id, to: "RUNNING" });
      // While the window is closed, the admin sets the shirt's material.
      await adminSetsMaterial("red-shirt", "Wool");

      await withWindow(async (driver) => {
        await control("POST", "bulk/advance", { domain: TEST_STORE, id: upsert.id, to: "COMPLETED" });
        await goTo(driver, "import");
        await waitUntil(driver, async () => (await pendingTexts(driver)).length === 1, "the pending phase on the import page");
        expectEqual(await textOf(driver, By.css("[data-testid=pending-start]")), "Start Set metafields", "the Start button");
        expectEqual(await attributeOf(driver, By.css("[data-testid=pending-discard]"), "aria-label"), "Discard Set metafields",
          "the Discard button's name");
        await shots(driver, "kept-phase-pending");
        const count = (await imports()).length;
        await click(driver, By.css("[data-testid=pending-start]"), "Start Set metafields");
        const phase = await eventually(async () => ((await imports()).length > count ? (await imports()).at(-1) : null), "the metafields phase", 60000);
        await waitFor(driver, By.css("[data-testid=phase-notice-items]"), 60000);
        expectEqual(await textOf(driver, By.css("[data-testid=phase-notice-text]")),
          "Set metafields started without 1 product the store changed since the plan; it keeps the store's values:", "the notice");
        expectEqual(await textOf(driver, By.css("[data-testid=phase-notice-items]")),
          'product "red-shirt": metafields.custom.material: "Cotton" when planned, "Wool" in the store now', "the product held back");
        await control("POST", "bulk/advance", { domain: TEST_STORE, id: phase.id, to: "COMPLETED" });
        await waitUntil(driver, async () => (await pendingTexts(driver)).length === 0, "the pending phase gone");
        await shots(driver, "kept-phase-held-back");
      });
      const shirt = await storeProduct("red-shirt");
      expectEqual([shirt.material, shirt.price("RS-M")], ["Wool", "23.00"], "the shirt keeps the admin's material and has the file's price");
      expectEqual((await storeProduct("blue-mug")).material, "Stoneware", "the mug has the file's material");
    } finally {
      await control("POST", "reset");
    }
  }],

  ["a start whose reply was lost stays marked after a trip to History, and Apply asks before sending it again", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    try {
      await withWindow(async (driver) => {
        await connectTestStore(driver);
        const rows = await exportAndDownload(driver, "lost-reply-before.csv");
        const file = path.join(artifacts, "lost-reply.csv");
        writeCsv(file, setCell(rows, "PRODUCT_VARIANT", "sku", "RS-M", "price", "25.00"));
        await goTo(driver, "import");
        await waitFor(driver, byText("Import changes", "h1"));
        await chooseFile(driver, file);
        const apply = await planned(driver);
        const before = (await imports()).length;
        // The store runs the import; its answer breaks off.
        await control("POST", "faults", { match: { operation: "bulkOperationRunMutation" }, times: 1, action: { type: "drop", afterBytes: 0 } });
        await click(driver, apply, "Apply");
        const alert = await waitFor(driver, By.css("[data-testid=start-error][data-lost-reply]"), 60000);
        expectEqual(await driver.getCurrentUrl(), `${appOrigin}/import`, "a lost reply stays on the page");
        const started = await eventually(async () => ((await imports()).length > before ? (await imports()).at(-1) : null), "the import the store started");
        const name = `Bulk Operation #${started.id.split("/").pop()}`;
        await click(driver, await alert.findElement(By.css("[data-testid=open-history]")), "Open History");
        await historyRow(driver, name, (r) => r.status === "Completed");

        await goTo(driver, "import");
        const fate = await waitFor(driver, By.css("[data-testid=start-error] [data-testid=lost-reply-fate]"));
        await waitUntil(driver, async () => (await fate.getText()) === `History shows it as ${name} (Completed).`,
          async () => `the fate line reads ${JSON.stringify(await fate.getText())}`);
        expectEqual(await fileName(driver), "lost-reply.csv", "the file shown again");
        await shots(driver, "lost-reply-marked");
        const count = (await imports()).length;
        const question = `This import reached the store as ${name} (Completed) though its reply was lost. Applying it again sends the same changes a second time.`;
        // The dialog holds the page: each theme is set before it opens.
        for (const theme of THEMES) {
          await setTheme(driver, theme);
          await click(driver, await planned(driver), "Apply");
          const ask = await waitFor(driver, By.css("[data-testid=apply-again]"));
          if (!(await ask.getText()).includes(question)) throw new Error(`the question reads ${JSON.stringify(await ask.getText())}`);
          await screenshot(driver, `lost-reply-asks-${theme}.png`);
          await click(driver, By.css("[data-testid=apply-again-cancel]"), "Cancel");
          await waitUntil(driver, async () => (await driver.findElements(By.css("[data-testid=apply-again]"))).length === 0, "the question closed");
        }
        await setTheme(driver, "light");
        expectEqual((await imports()).length, count, "nothing sent after Cancel");
        expectEqual(await driver.getCurrentUrl(), `${appOrigin}/import`, "Cancel stays on the page");
      });
    } finally {
      await control("DELETE", "faults");
      await control("POST", "reset");
    }
  }],

  ["a file chosen for one store is not planned on another, and shows again with its plan back on its own store", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    try {
      await withWindow(async (driver) => {
        await connectTestStore(driver);
        const file = path.join(artifacts, "per-store.csv");
        writeCsv(file, [["handle", "title", "vendor", "TYPE", "ORDER", "id", "HASH", "COMMAND"],
          ["linen-apron-kept", "Linen Apron", "Acme", "PRODUCT", "", "", "", "CREATE"]]);
        await goTo(driver, "import");
        await waitFor(driver, byText("Import changes", "h1"));
        await chooseFile(driver, file);
        await planned(driver);
        const plan = await applyText(driver);

        await control("DELETE", "requests");
        await connectOtherStore(driver);
        await goTo(driver, "import");
        await waitFor(driver, By.css("[data-testid=drop-zone]"));
        expectEqual(await fileName(driver), null, "the other store's page shows no file");
        expectEqual(await applyText(driver), null, "the other store's page has no plan");
        await shots(driver, "per-store-other");
        const asked = (await control("GET", "requests")).filter((r) => r.host.startsWith(OTHER) && r.body.includes("linen-apron-kept"));
        expectEqual(asked.length, 0, "reads of the file's handle on the other store");

        await switchTo(driver, "Test Store");
        await goTo(driver, "import");
        await waitUntil(driver, async () => (await fileName(driver)) === "per-store.csv", "the file back on its store");
        expectEqual(await (await planned(driver)).getText(), plan, "its own plan");
        await shots(driver, "per-store-back");
      });
    } finally {
      await control("POST", "reset");
    }
  }],
];
