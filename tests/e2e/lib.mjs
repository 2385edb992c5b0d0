// Shared helpers of the end-to-end scenarios: the window, the page's bridge,
// checks, screenshots and the fake Admin API's control endpoint.
import fs from "node:fs";
import path from "node:path";
import https from "node:https";
import { execFileSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import { Builder, By, until } from "selenium-webdriver";

export { By, until, sleep };

export const exe = process.env.E2E_EXE;
export const artifacts = process.env.E2E_ARTIFACTS;
export const repo = process.env.E2E_REPO;
export const appOrigin = "quillnest://app";
export const dataDir = path.join(process.env.XDG_DATA_HOME, "com.quillnest.quillnest");
// "" when the fake Admin API is not in the tree, "failed" when it did not start.
export const fakeAdminState = process.env.E2E_FAKE_ADMIN ?? "";

export class Skip extends Error {}

// Waits for the page to show something: a heading, or the loading screen
// giving way to the first screen.
export async function openWindow() {
  const driver = await new Builder()
    .usingServer("http://127.0.0.1:4444")
    .withCapabilities({
      browserName: "quillnest",
      "webkitgtk:browserOptions": { binary: exe, args: ["--automation"] },
    })
    .build();
  await driver.wait(until.elementLocated(By.css("h1")), 15000);
  return driver;
}

let failures = 0;

export async function withWindow(fn) {
  const driver = await openWindow();
  try {
    return await fn(driver);
  } catch (e) {
    // What the window showed when the scenario failed.
    const name = `failure-${++failures}.png`;
    try {
      fs.writeFileSync(path.join(artifacts, name), Buffer.from(await driver.takeScreenshot(), "base64"));
      e.message += ` (screen: ${name})`;
    } catch {
      // the window may be gone already
    }
    throw e;
  } finally {
    // Closing the last window ends the program, which the driver may report.
    await driver.quit().catch(() => {});
  }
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

export function titledWindows() {
  const tree = execFileSync("xwininfo", ["-root", "-children"], { encoding: "utf8" });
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

export async function waitFor(driver, locator, ms = 10000) {
  const el = await driver.wait(until.elementLocated(locator), ms);
  await driver.wait(until.elementIsVisible(el), ms);
  return el;
}

export async function textOf(driver, locator, ms = 10000) {
  return (await waitFor(driver, locator, ms)).getText();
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
  await waitFor(driver, By.id("shop-domain"), 15000);
  await driver.findElement(By.id("shop-domain")).sendKeys("test-store");
  await driver.findElement(byText("Advanced: paste Admin API token instead")).click();
  await driver.findElement(By.id("shop-token")).sendKeys(TEST_TOKEN);
  await driver.findElement(By.css("[data-testid=connect-submit]")).click();
  await waitFor(driver, By.css("[data-testid=frame]"), 30000);
}

// A sidebar item, then its route.
export async function goTo(driver, page) {
  await (await waitFor(driver, By.css(`[data-testid=nav-${page}]`), 20000)).click();
  await driver.wait(until.urlIs(`${appOrigin}/${page}`), 5000);
}

function xdotool(...args) {
  return execFileSync("xdotool", args, { encoding: "utf8" }).trim();
}

// Answers the native save dialog with `file`: the name field takes a whole path.
export async function saveThroughDialog(file) {
  let id = "";
  for (let i = 0; i < 100 && !id; i++) {
    try {
      id = xdotool("search", "--onlyvisible", "--name", "^Save File$").split("\n")[0];
    } catch {
      await sleep(150);
    }
  }
  if (!id) throw new Error("the save dialog did not appear");
  await sleep(400);
  try {
    xdotool("windowfocus", "--sync", id);
  } catch {
    // no window manager: the dialog has the focus already
  }
  xdotool("key", "--clearmodifiers", "ctrl+a");
  xdotool("type", "--delay", "15", file);
  await sleep(200);
  xdotool("key", "Return");
  for (let i = 0; i < 100 && !fs.existsSync(file); i++) await sleep(150);
  if (!fs.existsSync(file)) throw new Error(`nothing was saved at ${file}`);
  // The dialog answers before the download has written the whole file.
  let size = -1;
  for (let i = 0; i < 50; i++) {
    const now = fs.statSync(file).size;
    if (now > 0 && now === size) break;
    size = now;
    await sleep(150);
  }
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

// Hands a file to a page's hidden CSV chooser, as picking it in the dialog does.
export async function chooseFile(driver, file, testId = "csv-input") {
  const input = await driver.wait(until.elementLocated(By.css(`[data-testid=${testId}]`)), 10000);
  await input.sendKeys(file);
}

// Switches the window to the light or dark theme with the sidebar's control
// (the theme switch of the open sidebar, or the toggle of the collapsed one).
export async function setTheme(driver, want) {
  const dark = () => driver.executeScript("return document.documentElement.classList.contains('dark')");
  if ((await dark()) !== (want === "dark")) {
    const toggle = await driver.findElements(By.css("[data-testid=theme-toggle]"));
    const control = toggle.length > 0
      ? toggle[0]
      : await driver.findElement(By.xpath(`//*[@role='radiogroup'][@aria-label='Theme']/button[normalize-space(.)=${JSON.stringify(want === "dark" ? "Dark" : "Light")}]`));
    await control.click();
  }
  await driver.wait(async () => (await dark()) === (want === "dark"), 5000);
}

// Waits until the history page lists the operation called `name` (e.g.
// "Bulk Operation #12") and `want` holds for its row {text, status,
// duration, problem, errors};
// gives the row.
export async function historyRow(driver, name, want = () => true, ms = 60000) {
  const read = () =>
    driver.executeScript(`return [...document.querySelectorAll('[data-testid=history-row]')].map((r) => ({
      text: r.textContent,
      status: r.querySelector('[data-testid=job-status]')?.textContent ?? '',
      duration: r.querySelector('[data-testid=job-duration]')?.textContent ?? '',
      problem: r.dataset.problem,
      errors: r.querySelector('[data-testid=error-badge]')?.textContent ?? '',
    }))`);
  let seen = [];
  try {
    await driver.wait(async () => {
      seen = await read();
      const row = seen.find((r) => r.text.includes(name));
      return row !== undefined && want(row);
    }, ms);
  } catch {
    throw new Error(`history row ${name}: ${JSON.stringify(seen)}`);
  }
  return seen.find((r) => r.text.includes(name));
}

// The column picker's count line ("8 of 13 columns").
export const pickerText = (driver) =>
  driver.executeScript("return document.querySelector('[data-testid=column-picker]')?.textContent.trim() ?? ''");

// Waits until the column picker reads `want` (a text or a pattern): the
// metafield definitions are in once it counts their columns.
export async function waitForPickerCount(driver, want, ms = 20000) {
  const matches = (t) => (want instanceof RegExp ? want.test(t) : t === want);
  let seen = "";
  try {
    await driver.wait(async () => matches((seen = await pickerText(driver))), ms);
  } catch {
    throw new Error(`column picker reads ${JSON.stringify(seen)}`);
  }
}

// Opens a searchable list (column picker, field picker) and chooses the entry
// whose label is `label`, typing `search` first when given.
export async function pickFromList(driver, trigger, label, search) {
  await trigger.click();
  const list = await waitFor(driver, By.css("[cmdk-root]"));
  if (search) {
    const input = await list.findElement(By.css("[cmdk-input]"));
    await input.clear();
    await input.sendKeys(search);
  }
  const item = await driver.wait(until.elementLocated(By.xpath(
    `//*[@cmdk-item][.//span[normalize-space(.)=${JSON.stringify(label)}]]`)), 5000);
  await item.click();
}

// Closes an open list popover.
export async function closePopover(driver) {
  await driver.executeScript("document.activeElement && document.activeElement.blur();");
  await driver.findElement(By.css("body")).sendKeys("\uE00C");  // Escape
  await driver.wait(async () => (await driver.findElements(By.css("[cmdk-root]"))).length === 0, 5000);
}
