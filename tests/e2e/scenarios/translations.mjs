// The translations round trip in the real window against the fake Admin API:
// export the French product translations from the translations page, download
// them through the history page's filter dialog, fill in translated content
// as a merchant would, import the file on the page, watch the import complete
// in the history, export again and find exactly those edits on the store.
// Then what the page itself refuses: an export the store rejects, an empty
// file, a file naming a market the store does not have and a file of
// another locale. Then a registration whose reply is lost, and the rows a
// spreadsheet rewrote said on the page beside an import. Last, a file whose
// export is no longer kept stops before anything is sent.
import fs from "node:fs";
import path from "node:path";
import {
  By, TEST_STORE, TEST_TOKEN, appOrigin, artifacts, byText, chooseFile, chooseFromSelect, click, clickUntil,
  connectTestStore, control, expectEqual, forgetSavedStores, goTo, historyRow, invoke, listOpen, readCsv,
  requireFakeAdmin, saveThroughDialog, screenshot, setTheme, shown, textOf, until, waitFor, waitUntil, withWindow,
  writeCsv,
} from "../lib.mjs";

const HEADER = ["Type", "Identification", "Field", "Locale", "Market", "Status", "Default content", "Translated content"];

async function operations(driver) {
  const ops = await invoke(driver, "get_bulk_operations", { domain: TEST_STORE, token: TEST_TOKEN });
  if (!ops.ok) throw new Error(`get_bulk_operations: ${ops.value}`);
  return ops.value;
}

// The newest operation of `kind` not among `known`.
async function newOperation(driver, kind, known) {
  return waitUntil(driver, async () => (await operations(driver)).find((o) => o.meta?.kind === kind && !known.has(o.id)),
    `a new ${kind} operation`);
}

async function openTranslations(driver) {
  await goTo(driver, "translations");
  await waitFor(driver, byText("Translations", "h1"));
  const trigger = await waitFor(driver, By.css("[data-testid=target-locale]"));
  // The store's first locale that is not its primary one is chosen by itself.
  await waitUntil(driver, async () => (await trigger.getText()) === "French (fr)", "the default target locale").catch(() => {});
  expectEqual(await trigger.getText(), "French (fr)", "the default target locale");
}


// Starts the export on the page; gives the operation once the history shows it completed.
async function exportFrench(driver) {
  const known = new Set((await operations(driver)).map((o) => o.id));
  // The export starts a bulk operation: one click, then its result.
  await click(driver, By.css("[data-testid=export]"), "Export");
  await driver.wait(until.urlIs(`${appOrigin}/history`), 60000);
  const op = await newOperation(driver, "translations_export", known);
  expectEqual([op.meta.resourceType, op.meta.targetLocale, op.meta.market ?? null], ["PRODUCT", "fr", null], "the export's job");
  await historyRow(driver, op.name, (r) => r.status === "Completed");
  return op;
}

// Downloads a finished export through the filter dialog, every row.
async function download(driver, op, file) {
  const dialogLocator = By.css("[data-testid=translation-download-dialog]");
  await clickUntil(driver, By.xpath(
    `//tr[@data-testid='history-row'][.//*[normalize-space(.)=${JSON.stringify(op.name)}]]//*[@data-testid='job-download']`),
  () => shown(driver, dialogLocator), `the download of ${op.name}`);
  const dialog = await waitFor(driver, dialogLocator);
  await waitUntil(driver, async () => (await dialog.findElements(By.css("[data-testid=match-count]"))).length === 1, "the dialog's match count");
  const count = await (await dialog.findElement(By.css("[data-testid=match-count]"))).getText();
  await click(driver, await dialog.findElement(By.css("[data-testid=translation-download]")), "the dialog's download");
  await saveThroughDialog(file);
  const rows = readCsv(file);
  expectEqual(rows[0], HEADER, "the translations CSV header");
  const n = rows.length - 1;
  expectEqual(`${n} of ${n} ${n === 1 ? "row matches" : "rows match"}`, count, "rows written and the dialog's count");
  return rows;
}

const key = (r) => `${r[1]}|${r[2]}|${r[4]}`;

async function ensureConnected(driver) {
  await waitUntil(driver, async () =>
    (await driver.findElements(By.id("shop-domain"))).length > 0 || (await driver.findElements(By.css("[data-testid=frame]"))).length > 0,
  "the connect form or the frame");
  if ((await driver.findElements(By.id("shop-domain"))).length > 0) await connectTestStore(driver);
}

export const scenarios = [
  ["export, download through the dialog, translate, import, export again", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    await withWindow(async (driver) => {
      await connectTestStore(driver);
      await openTranslations(driver);
      expectEqual(await textOf(driver, By.css("[data-testid=source-locale]")), "en", "source locale");
      await setTheme(driver, "light");
      await screenshot(driver, "translations-light.png");
      await setTheme(driver, "dark");
      await screenshot(driver, "translations-dark.png");
      await setTheme(driver, "light");

      const first = await exportFrench(driver);
      const before = await download(driver, first, path.join(artifacts, "translations-before.csv"));
      if (before.length < 4) throw new Error(`export has too few rows: ${JSON.stringify(before)}`);

      // A merchant fills in three cells, one of them with a comma and quotes.
      const edits = new Map();
      const translate = (handle, field, text) => {
        const product = before.find((r) => r[2] === "handle" && r[6] === handle);
        const row = before.find((r) => r[1] === product[1] && r[2] === field);
        if (!row) throw new Error(`no ${field} row for ${handle}`);
        row[7] = text;
        edits.set(key(row), text);
      };
      translate("red-shirt", "title", 'Chemise "rouge", coton');
      translate("red-shirt", "body_html", "<p>Une chemise rouge.</p>");
      translate("blue-mug", "title", "Tasse bleue");
      const edited = path.join(artifacts, "translations-edited.csv");
      writeCsv(edited, before);

      await openTranslations(driver);
      const known = new Set((await operations(driver)).map((o) => o.id));
      await chooseFile(driver, edited, "import-file");
      await driver.wait(until.urlIs(`${appOrigin}/history`), 60000);
      const imp = await newOperation(driver, "translations_import", known);
      const sorted = (o) => Object.fromEntries(Object.entries(o).sort(([a], [b]) => a.localeCompare(b)));
      expectEqual(sorted(imp.meta), { kind: "translations_import", resourceType: "PRODUCT", targetLocale: "fr" }, "the import's job");
      await historyRow(driver, imp.name, (r) => r.status === "Completed");
      const done = (await operations(driver)).find((o) => o.id === imp.id);
      const result = await invoke(driver, "inspect_bulk_result", { url: done.resultUrl });
      expectEqual([result.value.totalLines, result.value.errorCount], [2, 0], "import result lines and errors");

      // Exactly the three edits are on the store, now up to date.
      await openTranslations(driver);
      const second = await exportFrench(driver);
      const after = await download(driver, second, path.join(artifacts, "translations-after.csv"));
      const wanted = before.map((r) =>
        edits.has(key(r)) ? [...r.slice(0, 5), "up_to_date", r[6], edits.get(key(r))] : r);
      expectEqual(after, wanted, "the second export");
      const stored = (await control("GET", `store?domain=${TEST_STORE}`)).translations
        .map((t) => [t.resourceId.split("/").pop(), t.key, t.locale, t.marketId ?? null, t.value]).sort();
      const registered = [...edits].map(([k, v]) => {
        const [id, field] = k.split("|");
        return [id.replace(/^'/, ""), field, "fr", null, v];
      }).sort();
      expectEqual(stored, registered, "the translations on the store");
    });
  }],

  ["a refused export, an empty file, an unknown market and another locale are shown on the page", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    await withWindow(async (driver) => {
      await ensureConnected(driver);
      await openTranslations(driver);
      await chooseFromSelect(driver, "market", "Europe");
      await clickUntil(driver, By.css("[data-testid=resource-type]"), () => shown(driver, By.css("[role=listbox]")), "the resource-type select");
      const labels = await driver.executeScript("return [...document.querySelectorAll('[role=option]')].map((o) => o.textContent)");
      expectEqual([labels.length, labels[0], labels.at(-1)], [30, "Products", "Theme — Settings Data Sections"], "the resource types");
      await driver.findElement(By.css("body")).sendKeys("\uE00C");
      await waitUntil(driver, async () => !(await listOpen(driver)), "the resource types stay open");
      await chooseFromSelect(driver, "resource-type", "Products", "translations-resource-types.png");

      await control("POST", "faults", {
        match: { operation: "bulkOperationRunQuery" }, times: 1,
        action: { type: "graphqlErrors", errors: [{ message: "Bulk operations are paused for this shop" }] },
      });
      // The export asks the store once: one click, then its result.
      await click(driver, By.css("[data-testid=export]"), "Export");
      const exportError = await waitFor(driver, By.css("[data-testid=export-error]"));
      const text = await exportError.getText();
      if (!text.startsWith("Export failed — ") || !text.includes("Bulk operations are paused for this shop"))
        throw new Error(`export error reads ${JSON.stringify(text)}`);
      expectEqual(await driver.getCurrentUrl(), `${appOrigin}/translations`, "a failed export stays on the page");

      const empty = path.join(artifacts, "translations-empty.csv");
      fs.writeFileSync(empty, "\r\n\r\n");
      await chooseFile(driver, empty, "import-file");
      await waitFor(driver, byText("CSV looks empty or unreadable."));

      const mars = path.join(artifacts, "translations-mars.csv");
      writeCsv(mars, [HEADER, ["PRODUCT", "'1", "title", "fr", "Mars", "missing", "Red Shirt", "Chemise rouge"]]);
      await chooseFile(driver, mars, "import-file");
      await waitFor(driver, byText("Market 'Mars' not found in this shop's markets"));
      // A German file while the page translates into French is refused whole.
      const german = path.join(artifacts, "translations-german.csv");
      writeCsv(german, [HEADER, ["PRODUCT", "'1", "title", "de", "", "missing", "Red Shirt", "Rotes Hemd"]]);
      await chooseFile(driver, german, "import-file");
      await waitFor(driver, byText("CSV Locale 'de' does not match the chosen target locale 'fr' — nothing imported"));
      expectEqual(await driver.getCurrentUrl(), `${appOrigin}/translations`, "a refused file stays on the page");
      expectEqual((await operations(driver)).filter((o) => o.type === "Import").length, 0, "nothing imported");
      await screenshot(driver, "translations-refused.png");
      await control("DELETE", "faults");
    });
  }],

  ["a lost reply to the registration, and the rows a spreadsheet rewrote said beside an import", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    await control("POST", "seed", {
      domain: TEST_STORE,
      data: {
        locales: [{ locale: "en", name: "English", primary: true }, { locale: "fr", name: "French" }],
        products: [{ num: 501, title: "Desk lamp", handle: "desk-lamp", productType: "Lamps" }],
        translations: [
          { resource: "desk-lamp", key: "title", locale: "fr", value: "1,500", digest: "stale" },
          { resource: "desk-lamp", key: "product_type", locale: "fr", value: "Lampes" },
        ],
      },
    });
    // A French spreadsheet wrote the title back as 1,5; the type is the translator's edit.
    const file = (type) => {
      const f = path.join(artifacts, `translations-lamp-${type.length}.csv`);
      writeCsv(f, [HEADER, ["PRODUCT", "'501", "title", "fr", "(all markets)", "outdated", "Desk lamp", "1,5"],
        ["PRODUCT", "'501", "product_type", "fr", "(all markets)", "up_to_date", "Lamps", type]]);
      return f;
    };
    await withWindow(async (driver) => {
      await ensureConnected(driver);
      await openTranslations(driver);
      const known = new Set((await operations(driver)).map((o) => o.id));
      // The store runs the registration; its answer breaks off.
      await control("POST", "faults", { match: { operation: "bulkOperationRunMutation" }, times: 1, action: { type: "drop", afterBytes: 0 } });
      // A file made by hand has no export of its own: every row as the file has it.
      await chooseFile(driver, file("Lampes de bureau"), "import-file");
      await click(driver, await waitFor(driver, By.css("[data-testid=send-every]")), "Send every row");
      const alert = await waitFor(driver, By.css("[data-testid=import-error][data-lost-reply]"));
      const text = await alert.getText();
      if (!text.startsWith("The store may have started this import: its reply was lost after the request went out (") ||
          !text.includes("Check History before choosing the file again."))
        throw new Error(`the lost reply reads ${JSON.stringify(text)}`);
      expectEqual(await driver.getCurrentUrl(), `${appOrigin}/translations`, "a lost reply stays on the page");
      await screenshot(driver, "translations-lost-reply.png");
      // The history was refreshed: the operation the store started is there.
      const imp = await newOperation(driver, "translations_import", known);
      await click(driver, await alert.findElement(By.css("[data-testid=open-history]")), "Open History");
      await historyRow(driver, imp.name, (r) => r.status === "Completed");

      // Another edit beside the rewritten title: the import starts, and the page says which row kept the store's text.
      await openTranslations(driver);
      await chooseFile(driver, file("Lampe de bureau"), "import-file");
      await click(driver, await waitFor(driver, By.css("[data-testid=send-every]")), "Send every row");
      const notices = await waitFor(driver, By.css("[data-testid=import-notices]"));
      await waitFor(driver, By.css("[data-testid=import-queued]"));
      await click(driver, await notices.findElement(By.css("[data-testid=kept-rows-toggle]")), "the kept rows");
      expectEqual(await textOf(driver, By.css("[data-testid=kept-rows]")), "row 2", "the kept rows");
      expectEqual(await driver.getCurrentUrl(), `${appOrigin}/translations`, "the page stays to say which rows were kept");
      await screenshot(driver, "translations-kept-rows.png");
      await setTheme(driver, "dark");
      await screenshot(driver, "translations-kept-rows-dark.png");
      await setTheme(driver, "light");
      const stored = (await control("GET", `store?domain=${TEST_STORE}`)).translations
        .map((t) => [t.key, t.value]).sort();
      expectEqual(stored, [["product_type", "Lampe de bureau"], ["title", "1,500"]], "the translations on the store");
      await control("DELETE", "faults");
    });
  }],

  ["a file whose export is no longer kept stops before sending, and sends only what the translator chose", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    await control("POST", "seed", {
      domain: TEST_STORE, merge: true,
      data: { translations: [
        { resource: "red-shirt", key: "title", locale: "fr", value: "Chemise" },
        { resource: "blue-mug", key: "title", locale: "fr", value: "Tasse" },
      ] },
    });
    await withWindow(async (driver) => {
      await driver.manage().window().setRect({ width: 1024, height: 768 });
      await ensureConnected(driver);
      await openTranslations(driver);
      const exported = await download(driver, await exportFrench(driver), path.join(artifacts, "translations-unkept.csv"));
      const title = (handle) => {
        const product = exported.find((r) => r[2] === "handle" && r[6] === handle);
        return exported.find((r) => r[1] === product[1] && r[2] === "title");
      };
      // The translator edits the mug and leaves the shirt; the admin retitles the shirt meanwhile.
      title("blue-mug")[7] = "Tasse bleue";
      const edited = path.join(artifacts, "translations-unkept-edited.csv");
      writeCsv(edited, exported);
      await control("POST", "seed", {
        domain: TEST_STORE, merge: true,
        data: { translations: [{ resource: "red-shirt", key: "title", locale: "fr", value: "Chemise (admin)" }] },
      });
      // The merchant empties the cache folder: the export is no longer kept.
      fs.rmSync(path.join(process.env.XDG_CACHE_HOME, "com.quillnest.quillnest"), { recursive: true, force: true });

      await openTranslations(driver);
      const imports = async () => (await operations(driver)).filter((o) => o.meta?.kind === "translations_import").length;
      await chooseFile(driver, edited, "import-file");
      const choice = await waitFor(driver, By.css("[data-testid=unbased-choice]"));
      expectEqual(await (await choice.findElement(By.css("[data-testid=unbased-title]"))).getText(),
        "Nothing sent yet: 2 rows have no export of their own kept on this computer", "the question's title");
      expectEqual(await (await choice.findElement(By.css("[data-testid=unbased-compared]"))).getText(),
        "2 rows compared with the store alone.", "what the rows were compared with");
      const onlyEdited = await choice.findElement(By.css("[data-testid=send-based]"));
      expectEqual([await onlyEdited.getText(), await onlyEdited.isEnabled()],
        ["No row has an export of its own to send against", false], "no row has its export");
      expectEqual(await imports(), 0, "nothing sent before the answer");
      await setTheme(driver, "light");
      await screenshot(driver, "translations-unkept-choice-light.png");
      await setTheme(driver, "dark");
      await screenshot(driver, "translations-unkept-choice-dark.png");
      await setTheme(driver, "light");

      await click(driver, await choice.findElement(By.css("[data-testid=cancel-send]")), "Cancel");
      await waitUntil(driver, async () => !(await shown(driver, By.css("[data-testid=unbased-choice]"))), "the question goes");
      expectEqual([await imports(), await driver.getCurrentUrl()], [0, `${appOrigin}/translations`], "Cancel sends nothing");

      // Every row as the file has it: the admin's title gives way, as the translator chose.
      const known = new Set((await operations(driver)).map((o) => o.id));
      await chooseFile(driver, edited, "import-file");
      await click(driver, await waitFor(driver, By.css("[data-testid=send-every]")), "Send every row");
      await driver.wait(until.urlIs(`${appOrigin}/history`), 60000);
      const imp = await newOperation(driver, "translations_import", known);
      await historyRow(driver, imp.name, (r) => r.status === "Completed");
      const stored = (await control("GET", `store?domain=${TEST_STORE}`)).translations
        .filter((t) => t.key === "title").map((t) => t.value).sort();
      expectEqual(stored, ["Chemise", "Tasse bleue"], "the titles on the store");
    });
  }],
];
