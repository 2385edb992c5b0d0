// What the merchant chose stays chosen, in the real window against the fake
// Admin API: a saved query whose name holds half of a pasted emoji is kept
// beside the one saved after it, on the page and in the settings file; the
// export page's filter, columns and options and the translations page's
// locale outlive a trip to the history; a file of another locale says which
// to choose, and goes once it is chosen; Escape on the history's download
// dialog gives the keyboard focus back to the button that opened it.
import path from "node:path";
import {
  By, TEST_STORE, TEST_TOKEN, addRule, appOrigin, artifacts, byText, chooseFile, chooseFromSelect, click, clickUntil,
  closePopover, connectTestStore, control, expectEqual, forgetSavedStores, goTo, historyRow, invoke, pickFromList,
  requireFakeAdmin, saveCurrentQuery, screenshot, searchText, setTheme, shown, storesFile, textOf, until, waitFor,
  waitForPickerCount, waitForSearch, waitUntil, withWindow, writeCsv,
} from "../lib.mjs";

const HEADER = ["Type", "Identification", "Field", "Locale", "Market", "Status", "Default content", "Translated content"];
const SEARCH = "status:active AND vendor:Acme";

async function openExport(driver, columns) {
  await goTo(driver, "export");
  await waitFor(driver, byText("Export products", "h1"));
  await waitForPickerCount(driver, columns);
}

async function operations(driver) {
  const ops = await invoke(driver, "get_bulk_operations", { domain: TEST_STORE, token: TEST_TOKEN });
  if (!ops.ok) throw new Error(`get_bulk_operations: ${ops.value}`);
  return ops.value;
}

// Starts the page's export (one click: it starts work in the store) and
// gives the operation the store made of it, once the history shows it.
async function exportFrom(driver, kind) {
  const known = new Set((await operations(driver)).map((o) => o.id));
  await click(driver, By.css("[data-testid=export]"), "Export");
  await driver.wait(until.urlIs(`${appOrigin}/history`), 60000);
  const op = await waitUntil(driver, async () => (await operations(driver)).find((o) => o.meta?.kind === kind && !known.has(o.id)),
    `a new ${kind} operation`);
  await historyRow(driver, op.name, (r) => r.status === "Completed");
  return op;
}

const state = async (driver, testId) => (await driver.findElement(By.css(`[data-testid=${testId}]`))).getAttribute("data-state");
const trigger = (driver, testId) => textOf(driver, By.css(`[data-testid=${testId}]`));
const importErrorLines = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('[data-testid=import-error-line]')].map((l) => l.textContent)");

export const scenarios = [
  ["a saved query named with half of a pasted emoji is kept beside the one saved after it, also after leaving the page", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    await withWindow(async (driver) => {
      await connectTestStore(driver);
      await openExport(driver, "7 of 35 columns");
      // The name as a paste leaves it: the emoji's second half cut off.
      const field = By.id("saved-query-name");
      await clickUntil(driver, By.css("[data-testid=save-current]"), () => shown(driver, field), "Save current");
      await driver.executeScript(`
        const input = document.getElementById("saved-query-name");
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "Spring \\ud83c");
        input.dispatchEvent(new Event("input", { bubbles: true }));`);
      await (await waitFor(driver, field)).sendKeys("\uE007");  // Enter
      await waitUntil(driver, async () => !(await shown(driver, field)), "the name field stays open: the save did not go through");
      await saveCurrentQuery(driver, "Winter", "2 saved");

      await goTo(driver, "history");
      await openExport(driver, /^\d+ of 35 columns$/);
      const list = By.css("[data-testid=saved-queries-list]");
      await waitUntil(driver, async () => (await (await waitFor(driver, list)).getText()) === "2 saved", "the saved queries after leaving the page");
      expectEqual((storesFile()[`exportQueries_${TEST_STORE}`] ?? []).map((q) => q.name), ["Spring \ufffd", "Winter"],
        "the saved queries in the settings file");
      const entries = By.css("[data-slot=popover-content] li > button:first-child");
      for (const theme of ["light", "dark"]) {
        await setTheme(driver, theme);
        await clickUntil(driver, list, () => shown(driver, entries), "the saved queries");
        const names = await driver.executeScript(
          "return [...document.querySelectorAll('[data-slot=popover-content] li > button:first-child')].map((b) => b.textContent)");
        expectEqual(names, ["Spring \ufffd", "Winter"], "the saved queries listed");
        await screenshot(driver, `saved-queries-kept-${theme}.png`);
        await driver.switchTo().activeElement().sendKeys("\uE00C");  // Escape
        await waitUntil(driver, async () => !(await shown(driver, entries)), "the saved queries stay open");
      }
      await setTheme(driver, "light");
    });
  }],

  ["the export's filter, columns and options and the translations locale outlive a trip to the history; a file of another locale says which to choose", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    await withWindow(async (driver) => {
      await connectTestStore(driver);
      await openExport(driver, "7 of 35 columns");
      await addRule(driver, "Vendor", null, "Acme");
      await waitForSearch(driver, SEARCH);
      const picker = By.css("[data-testid=column-picker]");
      await pickFromList(driver, picker, "SKU", "sku");
      await pickFromList(driver, picker, "custom.material", "material");
      await closePopover(driver);
      const rowHash = By.css("[data-testid=include-row-hash]");
      await clickUntil(driver, rowHash, async () => (await state(driver, "include-row-hash")) === "unchecked", "Include row hash");
      const first = await exportFrom(driver, "products_export");

      // Back on the page: the choices the export was made with.
      await openExport(driver, "9 of 35 columns");
      expectEqual(await searchText(driver), SEARCH, "the filter");
      expectEqual([await state(driver, "include-variants"), await state(driver, "include-row-hash")], ["checked", "unchecked"],
        "variants and row hash");
      await screenshot(driver, "export-choices-kept.png");
      const second = await exportFrom(driver, "products_export");
      expectEqual(second.meta, first.meta, "the second export's job description");
      if (!second.meta.columns.includes("sku") || second.meta.includeVariants !== true || second.meta.includeRowHash)
        throw new Error(`the export lost its choices: ${JSON.stringify(second.meta)}`);
      const listed = await control("GET", `bulk?domain=${TEST_STORE}`);
      const received = (listed.operations ?? listed).find((o) => o.id === second.id);
      if (!String(received?.query).includes(`products(query: "${SEARCH}")`))
        throw new Error(`the second export's query lost its filter: ${received?.query}`);

      // The translations page: German chosen, exported, and still chosen after the history.
      await goTo(driver, "translations");
      await waitUntil(driver, async () => (await trigger(driver, "target-locale")) === "French (fr)", "the default target locale");
      await chooseFromSelect(driver, "target-locale", "German (de) · draft");
      await exportFrom(driver, "translations_export");
      await goTo(driver, "translations");
      await waitFor(driver, byText("Translations", "h1"));
      expectEqual(await trigger(driver, "target-locale"), "German (de) · draft", "the locale after the history");

      // A German file while French is chosen says to choose German; choosing it takes the refusal away.
      const shirt = await control("GET", `product?domain=${TEST_STORE}&handle=red-shirt`);
      const german = path.join(artifacts, "choices-german.csv");
      writeCsv(german, [HEADER, ["PRODUCT", `'${shirt.num}`, "title", "de", "", "missing", "Red Shirt", "Rotes Hemd"]]);
      await chooseFromSelect(driver, "target-locale", "French (fr)");
      await chooseFile(driver, german, "import-file");
      let lines = [];
      await waitUntil(driver, async () => (lines = await importErrorLines(driver)).length > 0, "the refusal of the German file");
      expectEqual(lines, [
        "CSV Locale 'de' does not match the chosen target locale 'fr' — nothing imported",
        "The file is for German (de): choose German (de) and choose the file again.",
      ], "the refusal and its way out");
      await screenshot(driver, "translations-way-out.png");
      await setTheme(driver, "dark");
      await screenshot(driver, "translations-way-out-dark.png");
      await setTheme(driver, "light");
      await chooseFromSelect(driver, "target-locale", "German (de) · draft");
      await waitUntil(driver, async () => !(await shown(driver, By.css("[data-testid=import-error]"))), "the refusal stays after choosing German");

      // Chosen again, the file is imported into German.
      const known = new Set((await operations(driver)).map((o) => o.id));
      await chooseFile(driver, german, "import-file");
      // A file written by hand comes from no kept export: the page asks before sending, then History has the import.
      const choice = await waitFor(driver, By.css("[data-testid=unbased-choice]"), 60000);
      expectEqual(await (await choice.findElement(By.css("[data-testid=unbased-title]"))).getText(),
        "Nothing sent yet: 1 row has no export of its own kept on this computer", "the question before sending");
      await click(driver, await choice.findElement(By.css("[data-testid=send-every]")), "Send every row");
      await driver.wait(until.urlIs(`${appOrigin}/history`), 60000);
      const imp = await waitUntil(driver, async () =>
        (await operations(driver)).find((o) => o.meta?.kind === "translations_import" && !known.has(o.id)), "the German import");
      expectEqual(imp.meta.targetLocale, "de", "the import's locale");
      await historyRow(driver, imp.name, (r) => r.status === "Completed");
      const stored = (await control("GET", `store?domain=${TEST_STORE}`)).translations
        .filter((t) => t.locale === "de").map((t) => [t.key, t.value]);
      expectEqual(stored, [["title", "Rotes Hemd"]], "the German translations on the store");
    });
  }],

  ["Escape on the history's translations download dialog gives the focus back to the button that opened it", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    await withWindow(async (driver) => {
      await connectTestStore(driver);
      await goTo(driver, "translations");
      await waitUntil(driver, async () => (await trigger(driver, "target-locale")) === "French (fr)", "the default target locale");
      const op = await exportFrom(driver, "translations_export");
      const opener = await waitFor(driver, By.xpath(
        `//tr[@data-testid='history-row'][.//*[normalize-space(.)=${JSON.stringify(op.name)}]]//*[@data-testid='job-download']`));
      expectEqual(await opener.getAttribute("aria-label"), `Download as CSV: Translations export · PRODUCT · fr (${op.name})`,
        "the download button's name");
      const dialog = By.css("[data-testid=translation-download-dialog]");
      const focusIsOn = (el) => driver.executeScript("return document.activeElement === arguments[0]", el);
      for (const theme of ["light", "dark"]) {
        await setTheme(driver, theme);
        // The keyboard's road: Tab from the sidebar's last control to the button, Enter, then Escape.
        await driver.executeScript("document.querySelector('[role=radiogroup][aria-label=Theme] button:last-child').focus()");
        for (let presses = 0; !(await focusIsOn(opener)); presses++) {
          if (presses === 20) throw new Error("20 presses of Tab do not reach the download button");
          await driver.switchTo().activeElement().sendKeys("\uE004");  // Tab
        }
        await opener.sendKeys("\uE007");  // Enter
        await waitFor(driver, dialog);
        await waitUntil(driver, () => driver.executeScript(
          "return document.querySelector('[data-testid=translation-download-dialog]')?.contains(document.activeElement)"),
        "the dialog takes the focus");
        await screenshot(driver, `history-download-dialog-${theme}.png`);
        await driver.switchTo().activeElement().sendKeys("\uE00C");  // Escape
        await waitUntil(driver, async () => !(await shown(driver, dialog)), "the dialog stays open after Escape");
        await waitUntil(driver, () => focusIsOn(opener), async () =>
          `the focus is on ${await driver.executeScript("const a = document.activeElement; return a.tagName + ' ' + (a.getAttribute('aria-label') ?? a.textContent.slice(0, 40))")}`);
        // Shown where it is: the button draws its focus ring.
        expectEqual(await driver.executeScript("return arguments[0].matches(':focus-visible')", opener), true,
          "the focus ring on the download button");
        await screenshot(driver, `history-focus-back-${theme}.png`);
      }
      await setTheme(driver, "light");
    });
  }],
];
