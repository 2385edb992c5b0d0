// The products import page with a file of the store's whole catalogue, in the
// real window against the fake Admin API (run by bench/import_page.sh): the
// generated store's 12,601 active products with three variants each are
// exported with ten columns and downloaded (50,402 rows, its export kept),
// every variant's price is edited, and the file is chosen on the import page
// of each executable in turn. Each run gives the time from the choice to the
// plan on screen and the longest stretch without a painted frame (the page's
// animation frames) in that time.
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import {
  By, TEST_STORE, TEST_TOKEN, artifacts, byText, chooseFile, closePopover, connectTestStore, control, expectEqual,
  exportAllAndWait, forgetSavedStores, goTo, invoke, pickerText, pickFromList, requireFakeAdmin, waitFor,
  waitForPickerCount, waitUntil, withWindow,
} from "../../tests/e2e/lib.mjs";

const GENERATED = 13998;
const OBJECTS = 50402;
const exes = (process.env.BENCH_EXES ?? "").split(":").filter(Boolean);
const rounds = Number(process.env.BENCH_RUNS || 5);
// A plan of the whole store can take minutes on a loaded machine.
const PLAN_MS = 20 * 60 * 1000;

const load = () => fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The export of the whole store, downloaded as the history page downloads it.
async function exportedFile(driver) {
  await connectTestStore(driver);
  await goTo(driver, "export");
  await waitFor(driver, byText("Export products", "h1"));
  await waitForPickerCount(driver, /^7 of \d+ columns$/);
  const picker = By.css("[data-testid=column-picker]");
  await pickFromList(driver, picker, "SKU", "sku");
  await pickFromList(driver, picker, "Barcode", "barcode");
  await pickFromList(driver, picker, "custom.material", "material");
  await closePopover(driver);
  if (!/^10 of \d+ columns$/.test(await pickerText(driver))) throw new Error("the picker does not read 10 columns");
  const { op } = await exportAllAndWait(driver);
  const file = path.join(artifacts, "whole-store.csv");
  const got = await invoke(driver, "download_bulk_csv", {
    url: op.resultUrl, destPath: file, opId: op.id, domain: TEST_STORE, token: TEST_TOKEN, storeId: TEST_STORE,
  });
  if (!got.ok) throw new Error(`download_bulk_csv: ${JSON.stringify(got.value)}`);
  return file;
}

// Every variant's price one more, as a merchant's repricing of the whole
// sheet, read and written again by an independent reader and writer.
const REPRICE = `
import csv, json, sys
rows = list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8")))
header = rows[0]
price, kind = header.index("price"), header.index("TYPE")
edited = 0
for row in rows[1:]:
    if row[kind] == "PRODUCT_VARIANT" and row[price] != "":
        row[price] = "%.2f" % (float(row[price]) + 1)
        edited += 1
with open(sys.argv[2], "w", newline="", encoding="utf-8") as out:
    csv.writer(out, lineterminator="\\r\\n").writerows(rows)
print(json.dumps({"rows": len(rows) - 1, "edited": edited}))
`;

function repriced(file) {
  const out = path.join(artifacts, "whole-store-repriced.csv");
  const { rows, edited } = JSON.parse(execFileSync("python3", ["-c", REPRICE, file, out], { encoding: "utf8" }));
  return { file: out, rows, edited, bytes: fs.statSync(out).size };
}

// Frames from the choice of the file to the plan: each animation frame's
// moment, the change of the chooser, and the moment the Apply button first
// names a plan.
const RECORDER = `
  const b = window.__importBench = { frames: [], chosen: null, planned: null, origin: performance.timeOrigin };
  const tick = () => { b.frames.push(performance.now()); if (b.planned === null) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  document.addEventListener("change", () => { if (b.chosen === null) b.chosen = performance.now(); }, true);
  new MutationObserver(() => {
    const apply = document.querySelector("[data-testid=apply]");
    if (b.planned === null && apply && /^Apply [0-9]/.test(apply.textContent)) b.planned = performance.now();
  }).observe(document.body, { subtree: true, childList: true, characterData: true });`;

async function onePlan(exe, file) {
  forgetSavedStores();
  return withWindow(async (driver) => {
    await connectTestStore(driver);
    // The definitions and labels in first, so that the plan is built once.
    await goTo(driver, "export");
    await waitForPickerCount(driver, /^10 of \d+ columns$|^7 of \d+ columns$/);
    await goTo(driver, "import");
    await waitFor(driver, byText("Import changes", "h1"));
    await waitUntil(driver, async () =>
      /metaobject labels? loaded live/.test(await driver.executeScript(
        "return document.querySelector('[data-testid=labels-status]')?.textContent ?? ''")), "the metaobject labels");
    await driver.executeScript(RECORDER);
    const before = load();
    await chooseFile(driver, file);
    await waitUntil(driver, () => driver.executeScript("return window.__importBench.planned !== null"), "the plan", PLAN_MS);
    const b = await driver.executeScript("return window.__importBench");
    const apply = await driver.executeScript("return document.querySelector('[data-testid=apply]').textContent");
    // The stretch that holds the choice counts from the frame before it.
    const frames = b.frames.filter((t) => t <= b.planned);
    const from = frames.findLastIndex((t) => t <= b.chosen);
    let longest = 0, over = 0;
    const stretches = [];
    for (let i = Math.max(from, 0) + 1; i < frames.length; i++) {
      const gap = frames[i] - frames[i - 1];
      longest = Math.max(longest, gap);
      if (gap > 200) {
        over++;
        stretches.push(`${((frames[i - 1] - b.chosen) / 1000).toFixed(2)} s +${gap.toFixed(0)}`);
      }
    }
    if (process.env.BENCH_STRETCHES) console.log(`    stretches over 200 ms (from the choice): ${stretches.join(", ")}; chosen at ${new Date(b.origin + b.chosen).toISOString()}`);
    // The stretch still open when the plan came.
    longest = Math.max(longest, b.planned - frames.at(-1));
    return { total: b.planned - b.chosen, longest, over, frames: frames.length - Math.max(from, 0), apply, load: `${before} → ${load()}` };
  }, exe);
}

export const scenarios = [
  ["the products import page with a 50,402-row file of the whole store: time to the plan, longest stretch without a frame", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    await control("POST", "seed", { domain: TEST_STORE, merge: true, data: { generate: { products: GENERATED, variantsPerProduct: 3 } } });
    forgetSavedStores();
    const exported = await withWindow(exportedFile, exes[0]);
    const { file, rows, edited, bytes } = repriced(exported);
    expectEqual(rows, OBJECTS, "the exported file's rows");
    console.log(`  file: ${rows} rows, ${edited} prices edited, ${(bytes / 1048576).toFixed(1)} MiB`);
    const results = exes.map(() => []);
    for (let round = 0; round < rounds; round++) {
      for (const [k, exe] of exes.entries()) {
        const r = await onePlan(exe, file);
        results[k].push(r);
        console.log(`  round ${round + 1} ${path.basename(exe)}: to the plan ${(r.total / 1000).toFixed(2)} s, longest stretch without a frame ${r.longest.toFixed(0)} ms, ${r.over} over 200 ms, ${r.frames} frames; "${r.apply}"; load ${r.load}`);
      }
    }
    for (const [k, exe] of exes.entries()) {
      const r = results[k];
      console.log(`  ${exe}: median to the plan ${(median(r.map((x) => x.total)) / 1000).toFixed(2)} s, median longest stretch ${median(r.map((x) => x.longest)).toFixed(0)} ms (max ${Math.max(...r.map((x) => x.longest)).toFixed(0)}), median stretches over 200 ms ${median(r.map((x) => x.over))}`);
    }
  }],
];
