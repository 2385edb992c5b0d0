// A large export watched in the window until well after it completed, with
// and without a desktop notification service: the generated store's 12,601
// active products with their variants and three added columns (10 columns,
// 50,402 objects), the window kept on History and then on Settings while the
// page polls, then the result downloaded. Too long for the suite: run it with
//   E2E_SCENARIO_DIR=long bash tests/e2e/run.sh build-asan
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { spawn } from "node:child_process";
import {
  By, TEST_STORE, TEST_TOKEN, artifacts, byText, closePopover, connectTestStore, control, eventually, expectEqual,
  exportAllAndWait, forgetSavedStores, goTo, invoke, pickerText, pickFromList, requireFakeAdmin, sleep, waitFor,
  waitForPickerCount, withWindow,
} from "../lib.mjs";

// With the seeded store's three products: 14,001 products, 12,601 of them active.
const GENERATED = 13998;
const OBJECTS = 50402;
const GROUPED_OBJECTS = "50,402";
// How long each page is watched after the store reported the export completed.
const WATCH_MS = 45000;

// A notification service of our own on the session bus; gives its titles as they come and a stop.
async function notificationService() {
  // The system's Python has the GObject bindings; another first on the PATH may not.
  const python = fs.existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const child = spawn(python, [path.join(import.meta.dirname, "..", "notifications.py")], { stdio: ["ignore", "pipe", "inherit"] });
  const shown = [];
  let ready = false, failed = "";
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    const said = JSON.parse(line);
    if (said.ready) ready = true;
    else if (said.error) failed = said.error;
    else shown.push(said);
  });
  child.on("exit", (code) => { if (!ready) failed ||= `the notification service ended (${code})`; });
  await eventually(() => ready || failed, "the notification service did not start");
  if (failed) throw new Error(failed);
  return {
    shown,
    stop: async () => {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await ended;
    },
  };
}

// The scenario keeps off the bridge for longer than 10 s at a time, so that
// only the page's own calls cross it; then the window must still answer.
const SILENT_MS = 12000;

// The window still answers through its bridge after each silence, for `ms` in all.
async function answersFor(driver, ms, where) {
  const started = Date.now();
  do {
    await sleep(Math.min(SILENT_MS, Math.max(1000, ms - (Date.now() - started))));
    const version = await invoke(driver, "plugin:app|version");
    expectEqual(version, { ok: true, value: "0.1.8" }, `${where}, ${Math.round((Date.now() - started) / 1000)} s on`);
  } while (Date.now() - started < ms);
}

async function largeExport(label) {
  requireFakeAdmin();
  await control("POST", "reset");
  await control("POST", "seed", { domain: TEST_STORE, merge: true, data: { generate: { products: GENERATED, variantsPerProduct: 3 } } });
  forgetSavedStores();
  await withWindow(async (driver) => {
    await connectTestStore(driver);
    await goTo(driver, "export");
    await waitFor(driver, byText("Export products", "h1"));
    // The generated catalogue brings a metafield definition of its own.
    await waitForPickerCount(driver, /^7 of \d+ columns$/);
    const picker = By.css("[data-testid=column-picker]");
    // Each pick from a freshly opened list, whose search starts empty.
    for (const [label, search] of [["SKU", "sku"], ["Barcode", "barcode"], ["custom.material", "material"]]) {
      await pickFromList(driver, picker, label, search);
      await closePopover(driver);
    }
    const count = await pickerText(driver);
    if (!/^10 of \d+ columns$/.test(count)) throw new Error(`the picker reads ${JSON.stringify(count)}, not 10 columns`);
    const { row, op } = await exportAllAndWait(driver);
    expectEqual(op.count, `${OBJECTS} objects`, "the export's object count");
    if (!row.text.includes(`${GROUPED_OBJECTS} objects`)) throw new Error(`the history row reads ${JSON.stringify(row.text)}`);
    console.log(`  (${label}: completed; watching History, then Settings)`);

    await answersFor(driver, WATCH_MS, "on History after the export completed");
    await goTo(driver, "settings");
    await answersFor(driver, WATCH_MS, "on Settings after the export completed");

    const dest = path.join(artifacts, `large-export-${label}.csv`);
    const got = await invoke(driver, "download_bulk_csv", {
      url: op.resultUrl, destPath: dest, opId: op.id, domain: TEST_STORE, token: TEST_TOKEN, storeId: TEST_STORE,
    });
    if (!got.ok) throw new Error(`download_bulk_csv: ${JSON.stringify(got.value)}`);
    const text = fs.readFileSync(dest, "utf8");
    const lines = text.split(/\r?\n/).filter(Boolean);
    // The header, each product's row and each of its variants' rows.
    expectEqual(lines.length, OBJECTS + 1, "the downloaded file's lines");
    expectEqual(lines[0].split(",").length >= 10, true, "the header has the ten columns and the variant columns");
    fs.rmSync(dest, { force: true });
    await answersFor(driver, 4000, "after the download");
  });
}

export const scenarios = [
  ["a large export with variants and 10 columns, watched on History and Settings, without a notification service", () =>
    largeExport("no-notifications")],
  ["the same with a notification service: the completion is announced and the window stays up", async () => {
    const service = await notificationService();
    try {
      await largeExport("notifications");
      const finished = service.shown.filter((n) => n.title === "Export finished");
      if (finished.length !== 1 || !finished[0].body.endsWith(` · ${GROUPED_OBJECTS} objects`))
        throw new Error(`the completion's notification: ${JSON.stringify(service.shown)}`);
      // The download's notification counts the file's rows, grouped.
      const saved = service.shown.filter((n) => n.title === "Download complete");
      expectEqual(saved.map((n) => n.body), [`${GROUPED_OBJECTS} rows written to large-export-notifications.csv`], "the download's notification");
    } finally {
      await service.stop();
    }
  }],
];
