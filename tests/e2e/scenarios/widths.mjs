// The products import at the widths a merchant's window has (1024, 1280 and
// 1440 px) in both themes, against the fake Admin API: every tile's caption
// reads whole, a long file name keeps its end in view (where "-v2.csv" and
// "-v3.csv" differ), the preview's sideways scroll is reached and scrolled
// from the keyboard, the drop zone is one tab stop, and a file whose every
// row is unchanged says why its preview is empty.
import path from "node:path";
import {
  By, TEST_STORE, TEST_TOKEN, appOrigin, artifacts, byText, chooseFile, click, connectTestStore, control, expectEqual,
  forgetSavedStores, goTo, invoke, readCsv, requireFakeAdmin, screenshot, setTheme, until, waitFor, waitForPickerCount,
  waitUntil, withWindow, writeCsv,
} from "../lib.mjs";

const WIDTHS = [1024, 1280, 1440];
const NAME = "spring-summer-catalogue-products-export-for-the-north-east-and-west-regions-after-the-final-price-review";

// The default export of the page, saved by the backend's own download.
async function exportedRows(driver) {
  await goTo(driver, "export");
  await waitForPickerCount(driver, "7 of 35 columns");
  await click(driver, By.css("[data-testid=export]"), "Export all to CSV");
  await driver.wait(until.urlIs(`${appOrigin}/history`), 60000);
  let op;
  await waitUntil(driver, async () => {
    const ops = await invoke(driver, "get_bulk_operations", { domain: TEST_STORE, token: TEST_TOKEN });
    op = ops.ok ? ops.value.find((o) => o.meta?.kind === "products_export") : undefined;
    return op?.status === "Completed" && op.resultUrl;
  }, () => `the export did not complete: ${JSON.stringify(op?.status)}`, 90000);
  const dest = path.join(artifacts, "widths-export.csv");
  const got = await invoke(driver, "download_bulk_csv", {
    url: op.resultUrl, destPath: dest, opId: op.id, domain: TEST_STORE, token: TEST_TOKEN, storeId: TEST_STORE,
  });
  if (!got.ok) throw new Error(`download_bulk_csv: ${got.value}`);
  return readCsv(dest);
}

async function setWidth(driver, width) {
  await driver.manage().window().setRect({ width, height: 900 });
  await waitUntil(driver, async () => (await driver.executeScript("return window.innerWidth")) === width,
    async () => `the page is ${await driver.executeScript("return window.innerWidth")} px wide, not ${width}`);
}

// Each tile's caption against its tile: whole inside it, on how many lines.
const captions = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll("[data-testid=count-tile]")].map((tile) => {
    const box = tile.getBoundingClientRect(), caption = tile.querySelector("[data-testid=count-caption]");
    const range = document.createRange();
    range.selectNodeContents(caption);
    const rects = [...range.getClientRects()].filter((r) => r.width > 0);
    return { caption: caption.textContent, lines: new Set(rects.map((r) => Math.round(r.top))).size,
             whole: rects.every((r) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5) && caption.scrollWidth <= caption.clientWidth + 1 };
  })`);

// The file bar's name: its end whole inside the bar, its start cut (with an
// ellipsis) only when the whole name does not fit.
const fileName = (driver) =>
  driver.executeScript(`
    const name = document.querySelector("[data-testid=file-name]"), start = document.querySelector("[data-testid=file-name-start]");
    const bar = name.getBoundingClientRect(), end = document.querySelector("[data-testid=file-name-end]").getBoundingClientRect();
    return { text: name.textContent, endShown: end.left >= bar.left - 0.5 && end.right <= bar.right + 0.5,
             cut: start.scrollWidth > start.clientWidth + 1, overflow: getComputedStyle(start).textOverflow };`);

function checkCaptions(where, seen) {
  if (seen.length === 0) throw new Error(`${where}: no tiles`);
  for (const c of seen)
    if (!c.whole || c.lines > 2) throw new Error(`${where}: the caption ${c.caption} is not shown whole: ${JSON.stringify(c)}`);
}

async function planShown(driver, file) {
  await chooseFile(driver, file);
  await waitUntil(driver, async () => (await driver.findElements(By.css("[data-testid=count-tile]"))).length > 0, "the plan's tiles", 60000);
}

const tiles = (driver) =>
  driver.executeScript(`return Object.fromEntries([...document.querySelectorAll('[data-testid=count-tile]')]
    .map((t) => [t.dataset.label, t.querySelector('[data-testid=count-value]').textContent]))`);

const focused = (driver, el) => driver.executeScript("return document.activeElement === arguments[0]", el);

export const scenarios = [
  ["the import's tiles and file bar at 1024, 1280 and 1440 px in both themes; the keyboard reaches the preview's sideways scroll; an unchanged file says why its preview is empty", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    await withWindow(async (driver) => {
      await connectTestStore(driver);
      const rows = await exportedRows(driver);
      const [header, ...body] = rows;
      const unchanged = path.join(artifacts, `${NAME}-v3.csv`);
      writeCsv(unchanged, rows);
      const title = header.indexOf("title");
      const edited = path.join(artifacts, `${NAME}-v2.csv`);
      writeCsv(edited, [header, ...body.map((r) => (r[header.indexOf("handle")] === "blue-mug" ? r.map((c, i) => (i === title ? "Blue Mug XL" : c)) : r))]);

      await goTo(driver, "import");
      await waitFor(driver, byText("Import changes", "h1"));
      // The drop zone is one stop: the next Tab leaves it.
      const zone = await waitFor(driver, By.css("[data-testid=drop-zone]"));
      await driver.executeScript("arguments[0].focus()", zone);
      await waitUntil(driver, () => focused(driver, zone), "the drop zone takes the focus");
      await zone.sendKeys("\uE004");  // Tab
      await waitUntil(driver, async () => !(await focused(driver, zone)), "the focus stays on the drop zone");
      const inside = await driver.executeScript("return arguments[0].contains(document.activeElement)", zone);
      expectEqual(inside, false, "the focus after the drop zone is outside it");

      await planShown(driver, edited);
      await waitUntil(driver, async () => (await tiles(driver)).Upsert === "1", async () => `the tiles read ${JSON.stringify(await tiles(driver))}`);
      for (const width of WIDTHS) {
        await setWidth(driver, width);
        for (const theme of ["light", "dark"]) {
          await setTheme(driver, theme);
          checkCaptions(`${width} px, ${theme}`, await captions(driver));
          const name = await fileName(driver);
          expectEqual(name.text, `${NAME}-v2.csv`, "the file bar's name");
          if (!name.endShown) throw new Error(`${width} px: the end of the file's name is out of view: ${JSON.stringify(name)}`);
          if (name.cut && name.overflow !== "ellipsis") throw new Error(`${width} px: the name is cut without an ellipsis`);
          if (width === 1024 && !name.cut) throw new Error("the long name fits at 1024 px: it does not show the cut");
          await screenshot(driver, `import-tiles-${width}-${theme}.png`);
        }
      }

      // The preview's sideways scroll: reached by the keyboard, scrolled with the arrow keys.
      await setWidth(driver, 1024);
      await setTheme(driver, "light");
      const region = await waitFor(driver, By.css("[role=region][aria-label='Rows of the file']"));
      const widths = await driver.executeScript("return [arguments[0].scrollWidth, arguments[0].clientWidth]", region);
      if (widths[0] <= widths[1]) throw new Error(`the preview does not scroll sideways at 1024 px: ${widths}`);
      await driver.executeScript("document.querySelector('[data-testid=apply]').scrollIntoView({ block: 'end' })");
      await driver.executeScript("arguments[0].focus()", region);
      await waitUntil(driver, () => focused(driver, region), "the preview's scroll area takes the focus");
      const tabIndex = await driver.executeScript("return arguments[0].tabIndex", region);
      expectEqual(tabIndex, 0, "the preview's scroll area is a tab stop");
      await region.sendKeys("\uE014", "\uE014", "\uE014");  // ArrowRight
      await waitUntil(driver, async () => (await driver.executeScript("return arguments[0].scrollLeft", region)) > 0,
        "the arrow keys do not scroll the preview");
      await screenshot(driver, "import-preview-scrolled.png");

      // Every row unchanged: the tiles say so, and the empty preview says why.
      await click(driver, By.css("[data-testid=pick-another]"), "Pick another file");
      await planShown(driver, unchanged);
      await waitUntil(driver, async () => (await tiles(driver)).Unchanged === String(body.length),
        async () => `the tiles read ${JSON.stringify(await tiles(driver))}`);
      const empty = await waitFor(driver, By.css("[data-testid=preview-empty]"));
      expectEqual(await empty.getText(), "None of the file's rows will be imported — the counts and notes above say why.",
        "the empty preview's sentence");
      expectEqual((await fileName(driver)).text, `${NAME}-v3.csv`, "the second file's name");
      await driver.executeScript("document.querySelector('[data-testid=preview-empty]').scrollIntoView({ block: 'center' })");
      for (const theme of ["light", "dark"]) {
        await setTheme(driver, theme);
        await screenshot(driver, `import-unchanged-${theme}.png`);
      }
      await setTheme(driver, "light");
    });
  }],
];
