// Files a spreadsheet saved in a legacy encoding, or with semicolons between
// columns, chosen on the products import page: each is refused with the
// sentence that says how to save it, and there is nothing to apply. A
// product the plan holds back whole is shown under a heading of its own and
// counted in its tile, apart from the cells that failed coercion.
import fs from "node:fs";
import path from "node:path";
import {
  By, artifacts, byText, chooseFile, connectTestStore, control, expectEqual, forgetSavedStores, goTo, requireFakeAdmin,
  screenshot, setTheme, waitFor, waitUntil, withWindow,
} from "../lib.mjs";

const textContent = (driver, testId) =>
  driver.executeScript(`return document.querySelector('[data-testid=${testId}]')?.textContent ?? ''`);

// Chooses the file on the import page, waits for its refusal, and checks that
// nothing was planned: the drop zone stays and no Apply can be pressed.
async function expectRefused(driver, file, refusal, shot) {
  await chooseFile(driver, file);
  let reads = "";
  await waitUntil(driver, async () => (reads = await textContent(driver, "file-error")) === refusal,
    () => `the file error reads ${JSON.stringify(reads)}`);
  await screenshot(driver, `${shot}.png`);
  expectEqual((await driver.findElements(By.css("[data-testid=drop-zone]"))).length, 1, "drop zones");
  for (const apply of await driver.findElements(By.css("[data-testid=apply]")))
    expectEqual(await apply.isEnabled(), false, "Apply after the refusal");
  expectEqual((await driver.findElements(By.css("[data-testid=file-name]"))).length, 0, "file bars");
}

// A file among the artefacts.
function written(name, content) {
  const file = path.join(artifacts, name);
  fs.writeFileSync(file, content);
  return file;
}

// "Café crème" as Windows-1252 writes it: é and è are the single bytes E9 and E8.
function windows1252File() {
  const ascii = (s) => [...s].map((c) => c.charCodeAt(0));
  const bytes = [
    ...ascii("title,handle,TYPE,ORDER,id,HASH,COMMAND\r\n"),
    ...ascii("Caf"), 0xe9, ...ascii(" cr"), 0xe8, ...ascii("me,cafe-creme,PRODUCT,,,,CREATE\r\n"),
  ];
  return written("import-windows-1252.csv", Buffer.from(bytes));
}

// An export re-saved by a spreadsheet in a German locale: CSV UTF-8 with a
// byte-order mark, semicolons between columns, decimal commas.
function semicolonFile() {
  const lines = [
    "title;handle;price;TYPE;ORDER;id;HASH;COMMAND",
    "Hemd;hemd;;PRODUCT;;gid://shopify/Product/1;;UPDATE",
    ";;18,30;PRODUCT_VARIANT;1;gid://shopify/ProductVariant/11;;UPDATE",
  ];
  return written("import-semicolons.csv", "\uFEFF" + lines.join("\r\n") + "\r\n");
}

const refusals = [
  ["a Windows-1252 file", windows1252File, "import-windows-1252",
    "CSV is not UTF-8 text (first invalid byte on line 2). Save it as CSV UTF-8 and choose it again."],
  ["a semicolon file", semicolonFile, "import-semicolons",
    "CSV uses semicolons between columns — save it as comma-separated CSV UTF-8 and choose it again."],
];

// A product row whose id the store does not have, its handle free, beside
// one with a rating that is no integer: the first is held back whole, the
// second sent without its rating.
function goneProductFile() {
  const lines = [
    "title,handle,metafields.custom.rating,TYPE,ORDER,id,HASH,COMMAND",
    "Gone Shirt,gone-shirt,,PRODUCT,,gid://shopify/Product/987654321,,UPDATE",
    "Fresh Cap,fresh-cap,lots,PRODUCT,,,,CREATE",
  ];
  return written("import-gone-product.csv", lines.join("\n") + "\n");
}

const tiles = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('[data-testid=count-tile]')]
    .map((t) => t.dataset.label + " " + t.querySelector('[data-testid=count-value]').textContent)`);

// A fresh store and window, on the import page.
async function onImportPage(run) {
  requireFakeAdmin();
  await control("POST", "reset");
  forgetSavedStores();
  await withWindow(async (driver) => {
    await connectTestStore(driver);
    await goTo(driver, "import");
    await waitFor(driver, byText("Import changes", "h1"));
    // The labels first, so that a file's plan is not built again when they come in.
    await waitUntil(driver, async () => /^2 metaobject labels loaded live/.test(await textContent(driver, "labels-status")),
      "the metaobject labels");
    await run(driver);
  });
}

const heldBack = ["a product the store no longer has is held back under its own heading and counted, in both themes", () =>
  onImportPage(async (driver) => {
    await chooseFile(driver, goneProductFile());
    // The plan is built again when the store's definitions or labels come in after the file: the last one counts.
    let label = "";
    await waitUntil(driver, async () => (label = await textContent(driver, "apply")) === "Apply 1 upsert",
      () => `the Apply button reads ${JSON.stringify(label)}`, 60000);
    const refusals = await textContent(driver, "refusals");
    expectEqual(refusals,
      "1 product will not be sent — nothing of it is written:" +
        "product \"Gone Shirt\": its id is not on this store (deleted since the export, or a file of another store?) — " +
        "to create it again, clear its ids and set COMMAND to CREATE; product skipped",
      "the refusals");
    const coercions = await textContent(driver, "coercion-errors");
    if (!coercions.startsWith("1 cell failed type coercion") || coercions.includes("Gone Shirt"))
      throw new Error(`the coercion errors read ${JSON.stringify(coercions)}`);
    expectEqual((await tiles(driver)).at(-1), "Not sent 1", "the tile of products not sent");
    await driver.executeScript("document.querySelector('[data-testid=refusals]').scrollIntoView({ block: 'center' })");
    await screenshot(driver, "import-refused-light.png");
    await setTheme(driver, "dark");
    await screenshot(driver, "import-refused-dark.png");
    await setTheme(driver, "light");
  })];

export const scenarios = [...refusals.map(([what, write, shot, refusal]) => [
  `${what} chosen on the import page is refused and leaves Apply disabled`,
  () => onImportPage((driver) => expectRefused(driver, write(), refusal, shot)),
]), heldBack];
