// Shared helpers of the end-to-end scenarios: the window, the page's bridge,
// checks, screenshots and the fake Admin API's control endpoint.
import fs from "node:fs";
import path from "node:path";
import https from "node:https";
import { execFileSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import { Builder, By, WebElement, error, until } from "selenium-webdriver";
import { keepEvidence, sessionLost, watchCommands } from "./evidence.mjs";

export { By, until, sleep };

// The least time a step waits for the page to reach a state: a loaded or a
// two-core machine can take seconds where an idle one takes milliseconds.
export const WAIT = 30000;
const atLeast = (ms) => Math.max(ms ?? WAIT, WAIT);
// The window's start: the executable, its web process and the first screen.
const START = 90000;
// The longest a script the page runs for a step may take (a bridge call
// that reaches the fake store, on a busy machine).
const SCRIPT_LIMIT = 120000;

export const exe = process.env.E2E_EXE;
export const artifacts = process.env.E2E_ARTIFACTS;
export const repo = process.env.E2E_REPO;
export const appOrigin = "quillnest://app";
export const dataDir = path.join(process.env.XDG_DATA_HOME, "com.quillnest.quillnest");
// "" when the fake Admin API is not in the tree, "failed" when it did not start.
export const fakeAdminState = process.env.E2E_FAKE_ADMIN ?? "";

export class Skip extends Error {}

let failures = 0;

// What the window showed when a step failed, named in the error.
async function keepFailureScreen(driver, e) {
  const name = `failure-${++failures}.png`;
  try {
    // A hung page answers no screenshot either.
    const shot = await within(driver.takeScreenshot(), WAIT, () => "no screenshot");
    fs.writeFileSync(path.join(artifacts, name), Buffer.from(shot, "base64"));
    e.message += ` (screen: ${name})`;
  } catch {
    // the window may be gone already
  }
}

// Each window's program runs under window.sh, which keeps its process id, its
// stderr and, once it has ended, how it ended, under windows/<n> in the
// artifacts.
const windowScript = path.join(path.dirname(new URL(import.meta.url).pathname), "window.sh");
let windows = 0;

const readOr = (file, otherwise = "") => {
  try {
    return fs.readFileSync(file, "utf8");
  } catch {
    return otherwise;
  }
};

// How the window's program ended ("killed by signal SIGABRT", "exit status
// 1"), or "" while it runs.
const windowEnd = (record) => readOr(`${record}.exit`).trim();

// The last lines of the program's stderr, less the display's harmless noise.
function stderrTail(record, lines = 25) {
  const harmless = /Gtk-WARNING|dbind-WARNING|libEGL warning|MESA|Fontconfig|AT-SPI|GLib-GIO-WARNING.*dbus/i;
  return readOr(`${record}.stderr`).split("\n").filter((l) => l.trim() && !harmless.test(l)).slice(-lines).join("\n");
}

// The scenario the runner runs now, named in its windows' records.
let scenario = "";
export const setScenario = (name) => {
  scenario = name;
};

// A step that failed because the window's program died says so, with how it
// ended and what it printed last; an empty driver error otherwise says that
// the driver lost the window. A window whose session died keeps what it left
// (evidence.mjs) and names it, and the whole of what is said goes to
// RECORD.failure.txt as well.
async function explain(record, e, driver) {
  if (!(e instanceof Error) || e.explained) return;
  e.explained = true;
  // A driver error comes as the program dies: give its end a moment to be recorded.
  const driverError = e instanceof error.WebDriverError;
  if (driverError) {
    const until = Date.now() + 5000;
    while (!windowEnd(record) && Date.now() < until) await sleep(100);
  }
  const end = windowEnd(record);
  if (end) {
    e.message = `the window's program ended (${end}) — ${e.message || e.name}\n  its stderr ends:\n${stderrTail(record).replace(/^/gm, "    ")}`;
  } else if (driverError && !e.message) {
    e.message = `${e.name} without a message: the driver lost the window, whose program still runs (stderr: ${record}.stderr)`;
  }
  if (end || sessionLost(e) || e instanceof PageHang) {
    const lines = keepEvidence(record, driver, {
      logDir: path.join(dataDir, "logs"),
      webdriverLog: path.join(artifacts, "webdriver.log"),
    });
    e.message += `\n  window ${path.basename(record)} of "${scenario}":\n${lines.map((l) => `    ${l}`).join("\n")}`;
    fs.writeFileSync(`${record}.failure.txt`, `${e.message}\n`);
  }
}

// A page that answered no command for longer than any command may take.
class PageHang extends Error {}

// `promise`, or an error saying `what` once `ms` have passed.
function within(promise, ms, what, Late = PageHang) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Late(`${what()} (not within ${ms / 1000} s)`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// The window is up once its page shows something (a heading, or the loading
// screen giving way to the first screen) and the page is shown: visible in a
// mapped window, with frames painted. A window that does not get there is
// closed, so the driver's one session is free for the next scenario.
// `program` is another build's executable (benchmarks compare two).
export async function openWindow(program = exe) {
  const record = path.join(artifacts, "windows", String(++windows));
  fs.mkdirSync(path.dirname(record), { recursive: true });
  fs.writeFileSync(`${record}.scenario`, `${scenario}\n`);
  const session = new Builder()
    .usingServer("http://127.0.0.1:4444")
    .withCapabilities({
      browserName: "quillnest",
      "webkitgtk:browserOptions": { binary: windowScript, args: [record, program, "--automation"] },
    })
    .build();
  let driver;
  try {
    // The driver waits for ever on a program that died before it listened.
    driver = await within(session, START, () => {
      const end = windowEnd(record);
      return `the driver started no session with the window${end ? `: its program ended (${end})\n${stderrTail(record)}` : ""}`;
    }, Error);
  } catch (e) {
    session.then((late) => late.quit()).catch(() => {});
    await explain(record, e);
    throw e;
  }
  driver.windowRecord = record;
  watchCommands(driver);
  try {
    // Bridge calls that reach the fake store can take long on a busy machine.
    await driver.manage().setTimeouts({ script: SCRIPT_LIMIT });
    await waitFor(driver, By.css("h1"), START);
    await waitUntil(driver, () => driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      if (document.visibilityState !== "visible") return done(false);
      requestAnimationFrame(() => requestAnimationFrame(() => done(document.visibilityState === "visible")));`),
    "the window's page is not shown", START);
  } catch (e) {
    await explain(record, e, driver);
    await keepFailureScreen(driver, e);
    await closeWindow(driver);
    throw e;
  }
  return driver;
}

export async function withWindow(fn, program = exe) {
  const driver = await openWindow(program);
  try {
    return await fn(driver);
  } catch (e) {
    await explain(driver.windowRecord, e, driver);
    await keepFailureScreen(driver, e);
    throw e;
  } finally {
    await closeWindow(driver);
  }
}

// Closing the last window ends the program, which the driver may report. A
// hung page may keep the driver's close from ending: then its program is
// stopped by its id, so the driver is free for the next window.
async function closeWindow(driver) {
  try {
    await within(driver.quit(), SCRIPT_LIMIT, () => "the driver did not close the window");
  } catch (e) {
    if (!(e instanceof PageHang)) return;
    const pid = Number(readOr(`${driver.windowRecord}.pid`).trim());
    if (pid > 0 && !windowEnd(driver.windowRecord)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // it ended meanwhile
      }
    }
  }
}

// An element that went away (or is not there yet): a wait goes on.
const gone = (e) => e instanceof error.StaleElementReferenceError || e instanceof error.NoSuchElementError;

// Waits until `cond` gives a true value and gives it. A timeout fails with
// `what` (a text, or a function giving one from the last value seen).
export async function waitUntil(driver, cond, what, ms = WAIT) {
  const limit = atLeast(ms);
  let last;
  try {
    // A page that hangs answers no command, and the driver waits on it for
    // ever: past the wait's own limit and the longest a command may take,
    // the step fails as the page's hang.
    await within(driver.wait(async () => {
      try {
        last = await cond();
      } catch (e) {
        if (!gone(e)) throw e;
        last = undefined;
      }
      return Boolean(last);
    }, limit), limit + SCRIPT_LIMIT, () => {
      const sent = driver.commands?.sent;
      return `the page stopped answering: ${sent ? `${sent.name} sent ${((Date.now() - sent.at) / 1000).toFixed(0)} s before` : "a command"} has no answer`;
    });
  } catch (e) {
    if (e instanceof PageHang) throw e;
    if (!(e instanceof error.TimeoutError)) throw e;
    const said = typeof what === "function" ? await what(last) : what;
    throw new Error(`${said} (not within ${limit / 1000} s)`);
  }
  return last;
}

// Calls the page's bridge; gives {ok, value}.
export function invoke(driver, cmd, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__QUILLNEST__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }), (value) => done({ ok: false, value }));`,
    cmd,
    args,
  );
}

export function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

export async function screenshot(driver, name) {
  const file = path.join(artifacts, name);
  // Let the compositor present the current frame first; a snapshot taken
  // right after load can come back as the bare background.
  await driver.executeAsyncScript(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));");
  fs.writeFileSync(file, Buffer.from(await driver.takeScreenshot(), "base64"));
  if (fs.statSync(file).size < 1000) throw new Error(`screenshot ${file} is empty`);
  return file;
}

// An X helper's output. A window that goes away between the helper's listing
// and its asking about it is an X error that ends the helper: it is asked again.
function xHelper(tool, args, attempts = 5) {
  for (let attempt = 1; ; attempt++) {
    try {
      return execFileSync(tool, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
    } catch (e) {
      const said = String(e.stderr ?? "");
      if (attempt >= attempts || !/X Error|BadWindow|BadDrawable/.test(said)) {
        e.message = `${tool} ${args.join(" ")}: ${said.trim() || e.message}`;
        throw e;
      }
    }
  }
}

export function titledWindows() {
  const tree = xHelper("xwininfo", ["-root", "-children"]);
  return tree.split("\n").filter((l) => l.includes('"Quillnest"')).length;
}

// Addresses the program handed to the system's opener, in order.
export function openedUrls() {
  try {
    return fs.readFileSync(process.env.E2E_OPENED, "utf8").split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

// An element whose own text is exactly `text` (blanks around it ignored).
export const byText = (text, tag = "*") => By.xpath(`//${tag}[normalize-space(.)=${JSON.stringify(text)}]`);

// The first shown element that `locator` finds now in `within` (the page,
// or an element), or null.
async function firstShown(within, locator) {
  for (const el of await within.findElements(locator)) {
    try {
      if (await el.isDisplayed()) return el;
    } catch (e) {
      if (!gone(e)) throw e;
    }
  }
  return null;
}

// Whether `locator` finds a shown element now.
export const shown = async (driver, locator) => (await firstShown(driver, locator)) !== null;

// The first shown element that `locator` finds, once there is one.
export function waitFor(driver, locator, ms = WAIT) {
  return waitUntil(driver, () => firstShown(driver, locator), `${locator} is not shown`, ms);
}

// What `read` gives of the first shown element `locator` finds. The page may
// replace that element between the finding and the reading (a re-render):
// then it is found and read again.
async function readOf(driver, locator, read, ms) {
  const found = await waitUntil(driver, async () => {
    const el = await firstShown(driver, locator);
    return el && { value: await read(el) };
  }, `${locator} is not shown`, ms);
  return found.value;
}

export const textOf = (driver, locator, ms = WAIT) => readOf(driver, locator, (el) => el.getText(), ms);

export const attributeOf = (driver, locator, name, ms = WAIT) => readOf(driver, locator, (el) => el.getAttribute(name), ms);

const elementOf = (driver, target) => (target instanceof WebElement ? target : waitFor(driver, target));

// Whether `el` keeps its place and size over a few frames while nothing on
// the page is in a finite animation or transition (spinners run forever and
// are left out): a pointer aimed at it then lands on it.
function atRest(driver, el) {
  return driver.executeAsyncScript(`
    const el = arguments[0], done = arguments[arguments.length - 1];
    const moving = () => document.getAnimations().some((a) =>
      a.playState === "running" && a.effect?.getComputedTiming().endTime !== Infinity);
    const place = () => {
      const r = el.getBoundingClientRect();
      return [r.x, r.y, r.width, r.height, document.documentElement.scrollHeight, scrollX, scrollY].join();
    };
    let last = place(), still = 0;
    const frame = () => requestAnimationFrame(() => {
      const now = place();
      if (!el.isConnected || now !== last || moving()) return done(false);
      if (++still === 3) return done(true);
      frame();
    });
    frame();`, el);
}

// A pointer click on `target` (an element, or a locator looked up again when
// the page replaces what it found) once it is shown, enabled and at rest;
// something passing over it is waited out.
export async function click(driver, target, what = String(target)) {
  let state = "is not shown";
  await waitUntil(driver, async () => {
    const el = target instanceof WebElement ? target : await waitFor(driver, target);
    state = "is not enabled";
    if (!(await el.isEnabled())) return false;
    // Wholly in view first: the driver's own scrolling can leave an element
    // at the foot of the page's scroll area half under the status bar.
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'nearest', inline: 'nearest' })", el);
    state = "keeps moving";
    if (!(await atRest(driver, el))) return false;
    state = "is covered";
    try {
      await el.click();
      return true;
    } catch (e) {
      if (e instanceof error.ElementClickInterceptedError) return false;
      if (e instanceof error.ElementNotInteractableError) {
        state = "cannot be reached by the pointer";
        return false;
      }
      throw e;
    }
  }, () => `${what} ${state}`);
}

// A click whose effect `done` shows: clicked once more if the first did not
// take (a pointer can still miss an element that moves after it was aimed
// at). Only for clicks that do no harm twice; a click that starts work in the
// store is `click` followed by a wait for its result.
export async function clickUntil(driver, target, done, what = String(target)) {
  const taken = async () => {
    try {
      return await done();
    } catch (e) {
      if (gone(e)) return false;
      throw e;
    }
  };
  for (let attempt = 1; ; attempt++) {
    if (attempt === 1 || !(await taken())) await click(driver, target, what);
    try {
      return await waitUntil(driver, done, `${what} did not take`);
    } catch (e) {
      if (attempt === 2) throw e;
      console.log(`  (${what} did not take; clicked once more)`);
    }
  }
}

// The saved settings file as the program wrote it.
export function storesFile() {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir, "stores.json"), "utf8"));
  } catch {
    return {};
  }
}

export function requireFakeAdmin() {
  if (fakeAdminState === "") throw new Skip("the fake Admin API (tests/fake-admin/server.mjs) is not in the tree");
  if (fakeAdminState === "failed") throw new Error("the fake Admin API did not start; see fake-admin.log");
  return JSON.parse(fakeAdminState);
}

// A call to the fake Admin API's control endpoint.
export async function control(method, what, body) {
  const { control: base } = requireFakeAdmin();
  const res = await fetch(base + what, {
    method,
    headers: body ? { "content-type": "application/json" } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`control ${method} ${what}: ${res.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

// A GET over HTTPS that trusts the system bundle (with the test CA in it) and
// follows no redirect; gives {status, location}.
export function httpsGet(url) {
  const ca = fs.readFileSync("/etc/ssl/certs/ca-certificates.crt");
  return new Promise((resolve, reject) => {
    https
      .get(url, { ca }, (res) => {
        res.resume();
        res.on("end", () => resolve({ status: res.statusCode, location: res.headers.location }));
      })
      .on("error", reject);
  });
}

// Forgets the saved stores and settings, so the next window starts on the
// connect form.
export function forgetSavedStores() {
  fs.rmSync(path.join(dataDir, "stores.json"), { force: true });
}

export const TEST_STORE = "test-store.myshopify.com";
export const TEST_TOKEN = "shpat_test_token";

// The connect form with the test store's pasted token, up to the frame.
export async function connectTestStore(driver) {
  await (await waitFor(driver, By.id("shop-domain"))).sendKeys("test-store");
  const token = By.id("shop-token");
  await clickUntil(driver, byText("Advanced: paste Admin API token instead"), () => shown(driver, token), "the token link");
  await (await waitFor(driver, token)).sendKeys(TEST_TOKEN);
  await click(driver, By.css("[data-testid=connect-submit]"), "Connect");
  await waitFor(driver, By.css("[data-testid=frame]"), 60000);
}

// A sidebar item, then its route.
export async function goTo(driver, page) {
  const url = `${appOrigin}/${page}`;
  await clickUntil(driver, By.css(`[data-testid=nav-${page}]`), async () => (await driver.getCurrentUrl()) === url,
    `the sidebar's ${page} item`);
}

const xdotool = (...args) => xHelper("xdotool", args);
// Keys are typed once: a second try could type them twice.
const xdotoolKeys = (...args) => xHelper("xdotool", args, 1);

// Waits until `cond` (a check of something outside the page: a file, a
// window, a recorded address) gives a true value, and gives it.
export async function eventually(cond, what, ms = WAIT) {
  const deadline = Date.now() + atLeast(ms);
  for (;;) {
    const value = await cond();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${typeof what === "function" ? what() : what} (not within ${atLeast(ms) / 1000} s)`);
    await sleep(100);
  }
}

const saveDialog = () => {
  try {
    return xdotool("search", "--onlyvisible", "--name", "^Save File$").split("\n")[0];
  } catch {
    return "";
  }
};

// Answers the native save dialog with `file`: the name field takes a whole
// path. The download writes to a hidden file and renames it into place, so
// the file is whole once it is there.
export async function saveThroughDialog(file, ms = 90000) {
  const id = await eventually(saveDialog, "the save dialog did not appear");
  // Keys go to the window with the input focus.
  await eventually(() => {
    try {
      xdotool("windowfocus", "--sync", id);
    } catch {
      // no window manager: the dialog may hold the focus already
    }
    try {
      return xdotool("getwindowfocus") === id;
    } catch {
      return false;
    }
  }, "the save dialog does not take the keyboard focus");
  for (let attempt = 1; ; attempt++) {
    if (attempt === 1) {
      xdotoolKeys("key", "--clearmodifiers", "ctrl+a");
      xdotoolKeys("type", "--delay", "15", file);
    }
    // A name field's completion list may take the first Return.
    xdotoolKeys("key", "Return");
    try {
      await eventually(() => saveDialog() !== id, "the save dialog stays open");
      break;
    } catch (e) {
      if (attempt === 2) throw e;
    }
  }
  await eventually(() => fs.existsSync(file), `nothing was saved at ${file}`, ms);
}

// A CSV file read by an independent reader: rows of cells.
export function readCsv(file) {
  return JSON.parse(execFileSync("python3", ["-c",
    "import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))))", file],
  { encoding: "utf8" }));
}

// Rows of cells written as a spreadsheet would save them.
export function writeCsv(file, rows) {
  const cell = (c) => (/[",\r\n]/.test(c) ? `"${c.replace(/"/g, '""')}"` : c);
  fs.writeFileSync(file, rows.map((r) => r.map((c) => cell(String(c ?? ""))).join(",")).join("\r\n") + "\r\n");
}

// Hands a file to a page's hidden CSV chooser, as picking it in the dialog
// does: the chooser of the page the address names, once that page is the one
// shown (a switch of pages may still show the last one) and the chooser is
// enabled.
export async function chooseFile(driver, file, testId = "csv-input") {
  if (!fs.existsSync(file)) throw new Error(`there is no file ${file} to choose`);
  const page = new URL(await driver.getCurrentUrl()).pathname.split("/")[1];
  // A chooser the page replaces between finding and filling it is found again.
  await waitUntil(driver, async () => {
    const input = await driver.executeScript(`
      const nav = document.querySelector('[data-testid^=nav-][aria-current=page]');
      if (nav && nav.dataset.testid !== "nav-" + arguments[0]) return null;
      const input = document.querySelector('[data-testid=' + arguments[1] + ']');
      return input && !input.disabled ? input : null;`, page, testId);
    if (!input) return false;
    await input.sendKeys(file);
    return true;
  }, `the ${page} page's chooser [data-testid=${testId}] is not there or not enabled`);
}

// Switches the window to the light or dark theme with the sidebar's control
// (the theme switch of the open sidebar, or the toggle of the collapsed one).
export async function setTheme(driver, want) {
  const dark = () => driver.executeScript("return document.documentElement.classList.contains('dark')");
  if ((await dark()) === (want === "dark")) return;
  const toggle = await driver.findElements(By.css("[data-testid=theme-toggle]"));
  const control = toggle.length > 0
    ? toggle[0]
    : By.xpath(`//*[@role='radiogroup'][@aria-label='Theme']/button[normalize-space(.)=${JSON.stringify(want === "dark" ? "Dark" : "Light")}]`);
  await clickUntil(driver, control, async () => (await dark()) === (want === "dark"), `the ${want} theme control`);
}

// Waits until the history page lists the operation called `name` (e.g.
// "Bulk Operation #12") and `want` holds for its row {text, status,
// duration, problem, errors};
// gives the row.
export async function historyRow(driver, name, want = () => true, ms = 60000) {
  // "Bulk Operation #1" is not the row of "Bulk Operation #12".
  const named = new RegExp(name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "(?!\\d)");
  const read = () =>
    driver.executeScript(`return [...document.querySelectorAll('[data-testid=history-row]')].map((r) => ({
      text: r.textContent,
      status: r.querySelector('[data-testid=job-status]')?.textContent ?? '',
      duration: r.querySelector('[data-testid=job-duration]')?.textContent ?? '',
      problem: r.dataset.problem,
      errors: r.querySelector('[data-testid=error-badge]')?.textContent ?? '',
    }))`);
  let seen = [];
  return waitUntil(driver, async () => {
    seen = await read();
    const row = seen.find((r) => named.test(r.text));
    return row !== undefined && want(row) ? row : null;
  }, () => `history row ${name}: ${JSON.stringify(seen)}`, ms);
}

// Exports all with the export page's choices as they stand and waits, on
// the history page the export opens, for the store's operation to finish;
// gives its history row and the operation as get_bulk_operations lists it.
export async function exportAllAndWait(driver, ms = 900000) {
  await click(driver, By.css("[data-testid=export]"), "Export all to CSV");
  await driver.wait(until.urlIs(`${appOrigin}/history`), 60000);
  // The page's own poll moves the store's operation on (the read that
  // completes it waits for the whole result file); this only watches the row.
  const started = (await control("GET", `bulk?domain=${TEST_STORE}`)).at(-1);
  const name = `Bulk Operation #${started.id.split("/").pop()}`;
  const row = await historyRow(driver, name, (r) => ["Completed", "Failed", "Cancelled", "Expired"].includes(r.status), ms);
  expectEqual(row.status, "Completed", `the status of ${name}`);
  const ops = await invoke(driver, "get_bulk_operations", { domain: TEST_STORE, token: TEST_TOKEN });
  if (!ops.ok) throw new Error(`get_bulk_operations: ${JSON.stringify(ops.value)}`);
  return { row, op: ops.value.find((o) => o.id === started.id) };
}

// Saves the page's filter and columns under `name` with the saved-queries
// bar, which then reads `count` ("1 saved"). The name's popover closes once
// the settings file holds the query.
export async function saveCurrentQuery(driver, name, count) {
  const field = By.id("saved-query-name");
  await clickUntil(driver, By.css("[data-testid=save-current]"), () => shown(driver, field), "Save current");
  await (await waitFor(driver, field)).sendKeys(name, "\uE007");  // Enter
  await waitUntil(driver, async () => !(await shown(driver, field)), `the name field of the saved query ${name} stays open`);
  let reads = "";
  await waitUntil(driver, async () => (reads = await driver.findElement(By.css("[data-testid=saved-queries-list]")).getText()) === count,
    () => `the saved queries read ${JSON.stringify(reads)}`);
}

// The column picker's count line ("8 of 13 columns").
export const pickerText = (driver) =>
  driver.executeScript("return document.querySelector('[data-testid=column-picker]')?.textContent.trim() ?? ''");

// Waits until the column picker reads `want` (a text or a pattern): the
// metafield definitions are in once it counts their columns.
export async function waitForPickerCount(driver, want, ms = WAIT) {
  const matches = (t) => (want instanceof RegExp ? want.test(t) : t === want);
  let seen = "";
  await waitUntil(driver, async () => matches((seen = await pickerText(driver))), () => `column picker reads ${JSON.stringify(seen)}`, ms);
}

// The open list of a list's trigger (a searchable list's popover), or null.
const openListOf = (driver, trigger) =>
  driver.executeScript(`const t = arguments[0];
    if (t.getAttribute("aria-expanded") !== "true") return null;
    return document.getElementById(t.getAttribute("aria-controls"))?.querySelector("[cmdk-root]") ?? null;`, trigger);

// What a pick shows: "chosen" once the trigger reads the label or the entry
// of a list that stays open is checked, "missed" once a list that closes
// shows something else. (A list that closes takes its entries with it.)
async function pickState(driver, trigger, entry, label) {
  const closed = await driver.executeScript(`const [t, label] = arguments;
    if (t.getAttribute("aria-expanded") === "true") return null;
    const reads = t.querySelector("span")?.textContent.trim() ?? t.textContent.trim();
    return reads === label ? "chosen" : "missed";`, trigger, label);
  return closed ?? ((await entry.getAttribute("aria-checked")) === "true" ? "chosen" : null);
}

// Opens a searchable list (column picker, field picker), or takes it as it is
// when it is open, and chooses the entry whose label is `label`, typing
// `search` first when given. The entry is clicked once the list shows the
// search's result and stands still (the list sorts and shrinks as it
// filters); the pick counts once the trigger shows the label or the entry is
// checked, and is made once more if it did not take. `trigger` is an element
// or a locator.
export async function pickFromList(driver, trigger, label, search) {
  const opener = await elementOf(driver, trigger);
  const itemLocator = By.xpath(`.//*[@cmdk-item][.//span[normalize-space(.)=${JSON.stringify(label)}]]`);
  for (let attempt = 1; ; attempt++) {
    let list = await openListOf(driver, opener);
    if (!list) list = await clickUntil(driver, opener, () => openListOf(driver, opener), `the list of ${label}`);
    if (search) {
      const input = await list.findElement(By.css("[cmdk-input]"));
      if ((await input.getAttribute("value")) !== search) {
        await input.clear();
        await input.sendKeys(search);
      }
      await waitUntil(driver, async () => (await input.getAttribute("value")) === search, `the list's search does not read ${search}`);
    }
    const entry = await waitUntil(driver, () => firstShown(list, itemLocator),
      `the list shows no entry ${label}${search ? ` for ${JSON.stringify(search)}` : ""}`);
    // Chosen already: a click would take a column of a list that stays open away again.
    if ((await entry.getAttribute("aria-checked")) === "true") return;
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'nearest' })", entry);
    await click(driver, entry, `the entry ${label}`);
    let state = null;
    try {
      await waitUntil(driver, async () => (state = await pickState(driver, opener, entry, label)) !== null, `the pick of ${label}`);
    } catch {
      state = "missed";
    }
    if (state === "chosen") return;
    if (attempt === 2)
      throw new Error(`the pick of ${label} did not take: the list's button reads ${JSON.stringify(await opener.getText())}`);
    console.log(`  (the pick of ${label} did not take; picked once more)`);
  }
}

// A field picker's name says its choice ("Field: Status").
const fieldPickers = (driver) => driver.findElements(By.css('[aria-label^="Field: "]'));
const valueInputs = (driver) => driver.findElements(By.css("input[aria-label=Value]"));

// A new rule at the end of the export filter's top group: its field picked,
// its value typed.
export async function addRule(driver, fieldLabel, search, value) {
  const before = (await fieldPickers(driver)).length;
  const fields = await clickUntil(driver, byText("Rule", "button"), async () => {
    const now = await fieldPickers(driver);
    return now.length > before && now;
  }, "the filter's Rule button");
  await pickFromList(driver, fields[fields.length - 1], fieldLabel, search);
  const values = await valueInputs(driver);
  await values[values.length - 1].sendKeys(value);
  await waitUntil(driver, async () => (await values[values.length - 1].getAttribute("value")) === value, `the ${fieldLabel} rule's value`);
}

// The export filter's search text ("" when the box is not shown).
export const searchText = (driver) =>
  driver.executeScript("return document.querySelector('[data-testid=search-text]')?.textContent.trim() ?? ''");

export async function waitForSearch(driver, want) {
  let seen = "";
  await waitUntil(driver, async () => (seen = await searchText(driver)) === want, () => `the search text reads ${JSON.stringify(seen)}`);
}

// Whether a select of the component kit has its list open.
export const listOpen = async (driver) => (await driver.findElements(By.css("[role=listbox]"))).length > 0;

// A select of the component kit (its trigger's data-testid is `picker`):
// open it, pick the entry with exactly that text once the list stands still,
// and see the select show it (picked once more if not); `shot` names a
// screenshot of the open list.
export async function chooseFromSelect(driver, picker, entry, shot) {
  const trigger = By.css(`[data-testid=${picker}]`);
  for (let attempt = 1; ; attempt++) {
    if (!(await listOpen(driver))) await clickUntil(driver, trigger, () => shown(driver, By.css("[role=listbox]")), `the ${picker} select`);
    if (shot && attempt === 1) await screenshot(driver, shot);
    await click(driver, By.xpath(`//*[@role='option'][normalize-space(.)=${JSON.stringify(entry)}]`), `the ${picker} entry ${entry}`);
    try {
      await waitUntil(driver, async () => !(await listOpen(driver)) && (await (await waitFor(driver, trigger)).getText()) === entry,
        `the ${picker} select shows ${entry}`);
      return;
    } catch (e) {
      if (attempt === 2) throw e;
    }
  }
}

// Closes an open list popover.
export async function closePopover(driver) {
  const open = async () => (await driver.findElements(By.css("[cmdk-root]"))).length > 0;
  for (let attempt = 1; await open(); attempt++) {
    await driver.executeScript("document.activeElement && document.activeElement.blur();");
    await driver.findElement(By.css("body")).sendKeys("\uE00C");  // Escape
    try {
      await waitUntil(driver, async () => !(await open()), "the list stays open");
    } catch (e) {
      if (attempt === 2) throw e;
    }
  }
}
