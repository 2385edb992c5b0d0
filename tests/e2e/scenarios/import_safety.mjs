// A file a spreadsheet saved in a legacy encoding, chosen on the products
// import page: refused with the sentence that says how to save it, and
// nothing to apply.
import fs from "node:fs";
import path from "node:path";
import {
  By, artifacts, byText, chooseFile, connectTestStore, control, expectEqual, forgetSavedStores, goTo, requireFakeAdmin,
  screenshot, waitFor, waitUntil, withWindow,
} from "../lib.mjs";

const textContent = (driver, testId) =>
  driver.executeScript(`return document.querySelector('[data-testid=${testId}]')?.textContent ?? ''`);

// "Café crème" as Windows-1252 writes it: é and è are the single bytes E9 and E8.
function windows1252File() {
  const ascii = (s) => [...s].map((c) => c.charCodeAt(0));
  const bytes = [
    ...ascii("title,handle,TYPE,ORDER,id,HASH,COMMAND\r\n"),
    ...ascii("Caf"), 0xe9, ...ascii(" cr"), 0xe8, ...ascii("me,cafe-creme,PRODUCT,,,,CREATE\r\n"),
  ];
  const file = path.join(artifacts, "import-windows-1252.csv");
  fs.writeFileSync(file, Buffer.from(bytes));
  return file;
}

export const scenarios = [
  ["a Windows-1252 file chosen on the import page is refused and leaves Apply disabled", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    await withWindow(async (driver) => {
      await connectTestStore(driver);
      await goTo(driver, "import");
      await waitFor(driver, byText("Import changes", "h1"));
      await chooseFile(driver, windows1252File());
      const refusal = "CSV is not UTF-8 text (first invalid byte on line 2). Save it as CSV UTF-8 and choose it again.";
      let reads = "";
      await waitUntil(driver, async () => (reads = await textContent(driver, "file-error")) === refusal,
        () => `the file error reads ${JSON.stringify(reads)}`);
      await screenshot(driver, "import-windows-1252.png");
      // Nothing was planned: the drop zone is still there and no Apply can be pressed.
      expectEqual((await driver.findElements(By.css("[data-testid=drop-zone]"))).length, 1, "drop zones");
      for (const apply of await driver.findElements(By.css("[data-testid=apply]")))
        expectEqual(await apply.isEnabled(), false, "Apply after the refusal");
      expectEqual((await driver.findElements(By.css("[data-testid=file-name]"))).length, 0, "file bars");
    });
  }],
];
