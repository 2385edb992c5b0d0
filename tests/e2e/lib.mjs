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
