// What only the window shows: the loading screen's falling beams, the job
// tables at the window's default width and at a wide one, and the status bar
// of a narrow window.
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import {
  By, TEST_STORE, TEST_TOKEN, artifacts, connectTestStore, control, expectEqual, forgetSavedStores, goTo, invoke,
  requireFakeAdmin, screenshot, setTheme, waitFor, withWindow,
} from "../lib.mjs";

// The long waits: a loaded machine may take its time, the page's own state decides.
const LONG = 60000;

// Pixels of a screenshot (8-bit RGB or RGBA, not interlaced, as the driver writes them).
function decodePng(png) {
  let at = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at), type = png.toString("latin1", at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0 || (body[9] !== 6 && body[9] !== 2)) throw new Error("unexpected PNG layout");
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === "IDAT") idat.push(body);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels, out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)], line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predicted = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      out[y * stride + x] = (line[x] + predicted) & 255;
    }
  }
  return { width, height, channels, data: out };
}

async function shot(driver) {
  return decodePng(Buffer.from(await driver.takeScreenshot(), "base64"));
}

// Whether two screenshots differ anywhere outside a rectangle (CSS pixels).
function differOutside(a, b, box, scale) {
  for (let y = 0; y < a.height; y++)
    for (let x = 0; x < a.width; x++) {
      const inBox = x >= box.left * scale && x < box.right * scale && y >= box.top * scale && y < box.bottom * scale;
      if (inBox) continue;
      const i = (y * a.width + x) * a.channels;
      if (a.data[i] !== b.data[i] || a.data[i + 1] !== b.data[i + 1] || a.data[i + 2] !== b.data[i + 2]) return true;
    }
  return false;
}

// The page's own loading screen (its markup in index.html, as the window
// first paints it and the interface then takes over), put back over the page.
async function showPagesLoadingScreen(driver) {
  await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    fetch("/index.html").then((r) => r.text()).then((html) => {
      const page = new DOMParser().parseFromString(html, "text/html");
      const screen = page.querySelector("[data-testid=loading-screen]");
      screen.id = "e2e-loading-screen";
      document.body.appendChild(document.adoptNode(screen));
      done();
    }, (e) => done(String(e)));`);
  return waitFor(driver, By.id("e2e-loading-screen"), LONG);
}

// Every entry of the status bar's part that gives way, as shown (whole
// inside the bar), gone (wholly past its line) or cut (anything else).
const statusBarEntries = (driver) =>
  driver.executeScript(`
    const bar = document.querySelector("[data-testid=status-bar]").getBoundingClientRect();
    const fitted = document.querySelector("[data-testid=status-fitted]");
    if (!fitted) return null;
    const box = fitted.getBoundingClientRect();
    const whole = (r) => r.left >= bar.left - 0.5 && r.right <= bar.right + 0.5 && r.top >= bar.top - 0.5 && r.bottom <= bar.bottom + 0.5;
    const entries = [...fitted.children].filter((e) => e.getBoundingClientRect().width > 0).map((e) => {
      const r = e.getBoundingClientRect();
      const state = r.top >= box.bottom - 0.5 ? "gone" : whole(r) && r.right <= box.right + 0.5 ? "shown" : "cut";
      return { text: e.textContent.trim(), state, inert: e.inert };
    });
    const kept = (id) => {
      const e = document.querySelector("[data-testid=" + id + "]");
      const r = e.getBoundingClientRect();
      return { text: e.textContent.trim(), whole: r.width > 0 && whole(r) && e.scrollWidth <= e.clientWidth + 1 };
    };
    return { width: Math.round(bar.width), entries, connection: kept("refresh-button"), store: kept("status-store") };`);

// The column widths of a job table; for each job name, where its text lies
// against its box: a name too long for its box must end at the box's right
// end and run out on the left (cut from the start, behind the ellipsis); for
// each job label, whether it shows whole inside its cell, and on how many lines.
const jobTable = (driver, testId) =>
  driver.executeScript(`
    const table = document.querySelector("[data-testid=${testId}]");
    const widths = [...table.querySelectorAll("thead th")].map((th) => Math.round(th.getBoundingClientRect().width));
    const names = [...table.querySelectorAll("[data-testid=job-name]")].map((e) => {
      const box = e.getBoundingClientRect(), text = e.firstElementChild.getBoundingClientRect();
      return { name: e.textContent, cut: e.scrollWidth > e.clientWidth, overflow: getComputedStyle(e).textOverflow,
               endShown: text.right <= box.right + 1 && text.right >= box.left + 1, startHidden: text.left < box.left - 1 };
    });
    const labels = [...table.querySelectorAll("[data-testid=job-label]")].map((e) => {
      const cell = e.closest("td").getBoundingClientRect(), range = document.createRange();
      range.selectNodeContents(e);
      const boxes = [...range.getClientRects()].filter((r) => r.width > 0);
      const inside = boxes.every((r) => r.left >= cell.left - 0.5 && r.right <= cell.right + 0.5);
      const lines = new Set(boxes.map((r) => Math.round(r.top))).size;
      return { label: e.textContent, whole: inside && e.scrollWidth <= e.clientWidth + 1, lines };
    });
    return { widths, names, labels };`);

const PRODUCT_SET =
  "mutation call($input: ProductSetInput!) { productSet(input: $input) { product { id } userErrors { field message } } }";

// One finished job of each kind the pages start, each with the job
// description its page writes, so the tables show every kind of label.
async function finishedJobsOfEveryKind(driver) {
  const markets = await invoke(driver, "list_markets", { domain: TEST_STORE, token: TEST_TOKEN });
  if (!markets.ok) throw new Error(`list_markets: ${markets.value}`);
  const europe = markets.value.find((m) => m.name === "Europe");
  const imported = (meta) => ["start_bulk_import", {
    domain: TEST_STORE, token: TEST_TOKEN, mutationString: PRODUCT_SET,
    jsonlContent: JSON.stringify({ input: { handle: "e2e-labels", title: "E2E labels" } }), meta,
  }];
  const translations = (targetLocale) => ["start_translations_bulk_export", {
    domain: TEST_STORE, token: TEST_TOKEN, resourceType: "PRODUCT", targetLocale, marketId: europe.id, marketName: europe.name,
  }];
  const jobs = [
    ["start_bulk_export", {
      domain: TEST_STORE, token: TEST_TOKEN, shopifyQuery: "{ products { edges { node { id handle title } } } }",
      columns: ["handle", "title"], includeVariants: false, includeRowHash: false,
    }],
    ["start_bulk_collection_export", {
      domain: TEST_STORE, token: TEST_TOKEN, includeRowHash: false, columns: ["handle", "title"], collectionType: "both", filterQuery: "",
    }],
    imported({ kind: "products_import", label: "Upsert products" }),
    imported({ kind: "products_import", label: "Set metafields" }),
    imported({ kind: "collections_import", label: "Update collections" }),
    imported({ kind: "translations_import", resourceType: "PRODUCT", targetLocale: "de" }),
    translations("fr"),
    translations("de"),
  ];
  for (let i = 0; i < jobs.length; i++) {
    const [cmd, args] = jobs[i];
    const started = await invoke(driver, cmd, args);
    if (!started.ok) throw new Error(`${cmd}: ${started.value}`);
    // Listing the operations is what moves them on in the fake store.
    await driver.wait(async () => {
      const listed = await invoke(driver, "get_bulk_operations", { domain: TEST_STORE, token: TEST_TOKEN });
      // A collections export of both kinds reads its members by a query of the program's own.
      const merchants = listed.ok ? listed.value.filter((o) => o.meta?.kind !== "store_lookup") : [];
      return merchants.length === i + 1 && listed.value.every((o) => o.status === "Completed");
    }, LONG, `the job of ${cmd} did not complete`);
  }
  return jobs.length;
}

const LABELS = [
  "Translations export · PRODUCT · de · Europe", "Translations export · PRODUCT · fr · Europe",
  "Translations import · PRODUCT · de", "Update collections", "Set metafields", "Upsert products",
  "Collections export", "Products export",
];

// Every label reads whole on at most two lines, every name shows its end
// and is cut, if at all, at its start.
function checkJobCells(where, table, names, labels) {
  expectEqual(table.labels.map((l) => l.label), labels, `${where}: labels`);
  for (const l of table.labels)
    if (!l.whole || l.lines > 2) throw new Error(`${where}: the label ${l.label} is not shown whole: ${JSON.stringify(l)}`);
  expectEqual(new Set(table.names.map((n) => n.name)).size, names, `${where}: distinct names`);
  for (const n of table.names) {
    if (!n.endShown) throw new Error(`${where}: the end of ${n.name} is out of view: ${JSON.stringify(n)}`);
    if (n.cut && (!n.startHidden || n.overflow !== "ellipsis")) throw new Error(`${where}: ${n.name} is not cut at its start: ${JSON.stringify(n)}`);
  }
}

// The history and the dashboard at the window's present width, in the light
// theme (measured and photographed) and the dark one (photographed).
async function jobTablesNow(driver, count, size) {
  await goTo(driver, "history");
  await driver.wait(async () => (await driver.findElements(By.css("[data-testid=history-row]"))).length === count, LONG);
  await setTheme(driver, "light");
  await screenshot(driver, `history-${size}.png`);
  const history = await jobTable(driver, "history-table");
  await setTheme(driver, "dark");
  await screenshot(driver, `history-${size}-dark.png`);
  await setTheme(driver, "light");
  await goTo(driver, "dashboard");
  await driver.wait(async () => (await driver.findElements(By.css("[data-testid=recent-job]"))).length === 4, LONG);
  await screenshot(driver, `dashboard-${size}.png`);
  const recent = await jobTable(driver, "recent-jobs");
  return { history, recent };
}

export const scenarios = [
  ["the page's own loading screen: its beams run the meteor animation and fall", async () =>
    withWindow(async (driver) => {
      const screen = await showPagesLoadingScreen(driver);
      const beams = await driver.executeScript(`
        return [...document.querySelectorAll("#e2e-loading-screen .ab-beam")].map((b) =>
          [getComputedStyle(b).animationName, b.getAnimations().length]);`);
      expectEqual(beams.length, 22, "beams");
      expectEqual([...new Set(beams.map((b) => b.join(" ")))], ["meteor 1"], "each beam's animation");
      // Outside the card (whose spinner turns) only the beams move: wait until a
      // screenshot differs there from the first one.
      const card = await driver.executeScript(`
        const r = document.querySelector("#e2e-loading-screen .backdrop-blur-md").getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, scale: window.devicePixelRatio };`);
      const first = await shot(driver);
      fs.writeFileSync(path.join(artifacts, "loading-screen-beams-1.png"), Buffer.from(await driver.takeScreenshot(), "base64"));
      await driver.wait(async () => differOutside(first, await shot(driver), card, card.scale), LONG,
        "no beam moved outside the card");
      await screenshot(driver, "loading-screen-beams-2.png");
      await driver.executeScript("arguments[0].remove()", screen);
    })],

  ["the job tables at 1024 px show every label whole and the end of each name, at a wide window their fixed widths; the status bar at 700 px keeps the connection and the store", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    let count = 0;
    await withWindow(async (driver) => {
      await connectTestStore(driver);
      count = await finishedJobsOfEveryKind(driver);
    });
    // A new window lists the operations at once.
    await withWindow(async (driver) => {
      await waitFor(driver, By.css("[data-testid=frame]"), LONG);
      expectEqual(await driver.executeScript("return window.innerWidth"), 1024, "page width");
      const at1024 = await jobTablesNow(driver, count, "1024");
      const wide = await statusBarEntries(driver);

      // Wide: from the wide breakpoint (1280 px) on, the columns keep their fixed widths.
      await driver.manage().window().setRect({ width: 1440, height: 900 });
      await driver.wait(async () => (await driver.executeScript("return window.innerWidth")) >= 1280, LONG, "the window did not widen");
      const atWide = await jobTablesNow(driver, count, "wide");

      // Narrow: the sidebar leaves; the bar names the store and keeps the connection.
      await driver.manage().window().setRect({ width: 700, height: 768 });
      await driver.wait(async () => (await driver.executeScript("return window.innerWidth")) < 768, LONG, "the window did not narrow");
      await driver.wait(async () => (await driver.findElements(By.css("[data-testid=sidebar]"))).length === 0, LONG);
      await screenshot(driver, "status-bar-700.png");
      await waitFor(driver, By.css("[data-testid=status-store]"), LONG);
      // The bar fits its entries once the new width is laid out: wait for that, then check it.
      await driver.wait(async () => {
        const bar = await statusBarEntries(driver);
        return bar && bar.width < 768 && bar.entries.every((e) => e.state !== "cut");
      }, LONG).catch(() => {});
      const narrow = await statusBarEntries(driver);

      for (const [size, { history, recent }] of [["1024 px", at1024], ["wide", atWide]]) {
        checkJobCells(`history at ${size}`, history, count, LABELS);
        checkJobCells(`dashboard at ${size}`, recent, 4, LABELS.slice(0, 4));
      }
      // At 1024 px the other columns give the job's column what their cells do not need.
      const part = [110, 130, 130, 110, 100, 90];
      const narrowed = at1024.history.widths.filter((_, i) => i !== 1);
      if (narrowed.some((w, i) => w > part[i])) throw new Error(`history columns at 1024 px: ${JSON.stringify(at1024.history.widths)}`);
      if (at1024.history.widths[1] < 726 - part.reduce((a, b) => a + b) + 100)
        throw new Error(`the job column at 1024 px is narrow: ${JSON.stringify(at1024.history.widths)}`);
      expectEqual(atWide.history.widths.filter((_, i) => i !== 1), part, "history column widths at the wide window");
      expectEqual(atWide.recent.widths.filter((_, i) => i !== 1), [110, 130, 130, 110, 60], "dashboard column widths at the wide window");

      // The bar at the default width has room for every entry of this store.
      if (!wide || wide.entries.some((e) => e.state !== "shown")) throw new Error(`status bar at 1024 px: ${JSON.stringify(wide)}`);
      if (!narrow) throw new Error("status bar at 700 px: no part that gives way");
      expectEqual([narrow.store.text, narrow.store.whole], ["Test Store", true], "store name");
      expectEqual(narrow.connection.whole, true, "connection indicator whole");
      if (!/^Connected·/.test(narrow.connection.text)) throw new Error(`connection: ${narrow.connection.text}`);
      const states = narrow.entries.map((e) => e.state);
      if (states.includes("cut")) throw new Error(`an entry is cut through: ${JSON.stringify(narrow.entries)}`);
      if (!states.includes("gone")) throw new Error(`every entry still shows at 700 px: ${JSON.stringify(narrow.entries)}`);
      // The entries that give way are the rightmost ones, and leave the keyboard order.
      expectEqual(states, [...states].sort((a, b) => (a === b ? 0 : a === "shown" ? -1 : 1)), "entries give way from the right");
      expectEqual(narrow.entries.filter((e) => e.state === "gone").every((e) => e.inert), true, "hidden entries inert");
    });
  }],
];
