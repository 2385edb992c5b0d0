// The end-to-end scenarios. Each gets its own window (a new driver session
// starts the executable afresh); run.sh sets the environment up.
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import { Builder, By, until } from "selenium-webdriver";

const exe = process.env.E2E_EXE;
const artifacts = process.env.E2E_ARTIFACTS;
const opened = process.env.E2E_OPENED;
// "" when the fake Admin API is not in the tree, "failed" when it did not start.
const fakeAdminState = process.env.E2E_FAKE_ADMIN ?? "";
const repo = process.env.E2E_REPO;
const appOrigin = "quillnest://app";
const dataDir = path.join(process.env.XDG_DATA_HOME, "com.quillnest.quillnest");

class Skip extends Error {}

async function openWindow() {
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

async function withWindow(fn) {
  const driver = await openWindow();
  try {
    return await fn(driver);
  } finally {
    // Closing the last window ends the program, which the driver may report.
    await driver.quit().catch(() => {});
  }
}

// Calls the page's bridge; gives {ok, value}.
function invoke(driver, cmd, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__QUILLNEST__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }), (value) => done({ ok: false, value }));`,
    cmd,
    args,
  );
}

function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

async function screenshot(driver, name) {
  const file = path.join(artifacts, name);
  // Let the compositor present the current frame first; a snapshot taken
  // right after load can come back as the bare background.
  await driver.executeAsyncScript(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));");
  fs.writeFileSync(file, Buffer.from(await driver.takeScreenshot(), "base64"));
  if (fs.statSync(file).size < 1000) throw new Error(`screenshot ${file} is empty`);
  return file;
}

function titledWindows() {
  const tree = execFileSync("xwininfo", ["-root", "-children"], { encoding: "utf8" });
  return tree.split("\n").filter((l) => l.includes('"Quillnest"')).length;
}

function openedUrls() {
  try {
    return fs.readFileSync(opened, "utf8").split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

const scenarios = [
  ["the window opens and shows the embedded page", async () =>
    withWindow(async (driver) => {
      expectEqual(await driver.getCurrentUrl(), `${appOrigin}/index.html`, "address");
      expectEqual(await driver.findElement(By.css("h1")).getText(), "Connect a store", "heading");
      await driver.wait(async () => (await driver.findElement(By.css("[data-testid=version]")).getText()) === "0.1.8", 5000);
      const rect = await driver.manage().window().getRect();
      expectEqual([rect.width, rect.height], [1024, 768], "window size");
      const styled = await driver.executeScript(
        "return getComputedStyle(document.querySelector('#verify')).backgroundColor");
      expectEqual(styled, "rgb(79, 70, 229)", "style sheet applied");
      console.log(`  screenshot: ${await screenshot(driver, "main-window.png")}`);
      // The setup hook ran once the window existed: the start event is in the hourly file.
      const logs = path.join(dataDir, "logs");
      const text = fs.readdirSync(logs).filter((f) => /^quillnest\.\d{4}-\d{2}-\d{2}-\d{2}$/.test(f))
        .map((f) => fs.readFileSync(path.join(logs, f), "utf8")).join("");
      const start = text.split("\n").filter((l) => l.includes("quillnest starting"));
      if (start.length !== 1 || !start[0].includes('version="0.1.8"') || !start[0].includes("quillnest_lib"))
        throw new Error(`start event: ${JSON.stringify(start)}`);
    })],

  ["the bridge answers each call once, with the shell's refusal texts", async () =>
    withWindow(async (driver) => {
      expectEqual(await invoke(driver, "no_such_command"), { ok: false, value: "Command no_such_command not found" },
        "unknown command");
      expectEqual(await invoke(driver, "plugin:window|set_title", { title: "x" }),
        { ok: false, value: "Command plugin:window|set_title not allowed by ACL" }, "operation outside the grant");
      expectEqual(await invoke(driver, "plugin:opener|open_url", { url: "file:///etc/passwd" }),
        { ok: false, value: "Not allowed to open url file:///etc/passwd" }, "opener scope");
      expectEqual(await invoke(driver, "plugin:updater|check"),
        { ok: false, value: "The updater is not supported in this build (plugin:updater|check)" }, "updater");
      const many = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const calls = Array.from({ length: 50 }, (_, i) =>
           window.__QUILLNEST__.invoke("plugin:app|version", {}).then((v) => v + ":" + i));
         Promise.all(calls).then(done, (e) => done(String(e)));`);
      expectEqual(many.length, 50, "answers to 50 concurrent calls");
    })],

  ["verify_store through its binding reaches the fake store and back", async () => {
    if (fakeAdminState === "") throw new Skip("the fake Admin API (tests/fake-admin/server.mjs) is not in the tree");
    if (fakeAdminState === "failed") throw new Error("the fake Admin API did not start; see fake-admin.log");
    const seed = await import(path.join(repo, "tests/fake-admin/lib/seed.mjs"));
    const domain = Object.keys(seed.DEFAULT_SEEDS)[0];
    const token = seed.DEFAULT_TOKEN;
    await withWindow(async (driver) => {
      await driver.findElement(By.id("domain")).sendKeys(domain);
      await driver.findElement(By.id("token")).sendKeys(token);
      await driver.findElement(By.id("verify")).click();
      const result = driver.findElement(By.id("verify-result"));
      await driver.wait(async () => (await result.getAttribute("class")).match(/ok|failed/), 20000);
      const cls = await result.getAttribute("class");
      const text = await result.getText();
      if (!cls.includes("ok")) throw new Error(`verify failed: ${text}`);
      if (!text.includes(domain)) throw new Error(`unexpected result: ${text}`);
      await screenshot(driver, "verified-store.png");
      // A wrong token comes back as the backend's own sentence.
      await driver.findElement(By.id("token")).sendKeys("x");
      await driver.findElement(By.id("verify")).click();
      await driver.wait(async () => (await result.getAttribute("class")).includes("failed"), 20000);
      if (!(await result.getText()).includes("access token")) throw new Error(`wrong-token text: ${await result.getText()}`);
    });
  }],

  ["a link with target _blank goes to the opener and the page stays", async () =>
    withWindow(async (driver) => {
      const before = openedUrls().length;
      const link = driver.findElement(By.id("help-link"));
      const href = await link.getAttribute("href");
      await link.click();
      for (let i = 0; i < 50 && openedUrls().length === before; i++) await sleep(100);
      expectEqual(openedUrls().slice(before), [href], "addresses handed to the opener");
      expectEqual(await driver.getCurrentUrl(), `${appOrigin}/index.html`, "address after the click");
      expectEqual(await driver.findElement(By.css("h1")).getText(), "Connect a store", "heading after the click");
    })],

  ["navigation to a foreign origin or to a file is refused", async () =>
    withWindow(async (driver) => {
      const before = openedUrls().length;
      for (const target of ["https://test-store.myshopify.com/admin", "file:///etc/hosts", "about:srcdoc"]) {
        await driver.executeScript("window.location.href = arguments[0];", target);
        await sleep(1000);
        expectEqual(await driver.getCurrentUrl(), `${appOrigin}/index.html`, `address after going to ${target}`);
        expectEqual(await driver.findElement(By.css("h1")).getText(), "Connect a store", "heading");
      }
      // A scripted navigation is not a link the user followed: nothing is opened.
      expectEqual(openedUrls().slice(before), [], "addresses handed to the opener");
      // window.open is refused as well.
      await driver.executeScript("window.open('https://test-store.myshopify.com/', '_blank');");
      await sleep(500);
      expectEqual((await driver.getAllWindowHandles()).length, 1, "windows");
    })],

  ["a reload on an interface route serves the page", async () =>
    withWindow(async (driver) => {
      await driver.get(`${appOrigin}/settings`);
      await driver.wait(until.elementLocated(By.css("h1")), 10000);
      expectEqual(await driver.getCurrentUrl(), `${appOrigin}/settings`, "address");
      expectEqual(await driver.findElement(By.css("h1")).getText(), "Connect a store", "heading");
    })],

  ["the key-value store keeps a saved value across restarts", async () => {
    const value = { n: Date.now(), stores: [{ id: "test-store.myshopify.com" }] };  // keys in byte order, as the file keeps them
    await withWindow(async (driver) => {
      const rid = await invoke(driver, "plugin:store|load", { path: "stores.json" });
      if (!rid.ok) throw new Error(`load: ${rid.value}`);
      expectEqual((await invoke(driver, "plugin:store|set", { rid: rid.value, key: "k", value })).ok, true, "set");
      expectEqual((await invoke(driver, "plugin:store|save", { rid: rid.value })).ok, true, "save");
    });
    const onDisk = JSON.parse(fs.readFileSync(path.join(dataDir, "stores.json"), "utf8"));
    expectEqual(onDisk.k, value, "stores.json on disk");
    await withWindow(async (driver) => {
      const rid = await invoke(driver, "plugin:store|load", { path: "stores.json" });
      expectEqual(await invoke(driver, "plugin:store|get", { rid: rid.value, key: "k" }), { ok: true, value: [value, true] },
        "value after restart");
    });
  }],

  ["alert returns at once and confirm is refused with false", async () =>
    withWindow(async (driver) => {
      const before = titledWindows();
      const r = await driver.executeScript(`
        const t0 = performance.now();
        const a = window.alert("Saved.");
        const c = window.confirm("Delete this store?");
        return [a === undefined, c, performance.now() - t0 < 1000];`);
      expectEqual(r, [true, false, true], "alert and confirm");
      // Only the alert's native dialog comes up beside the window, titled like it.
      let windows = before;
      for (let i = 0; i < 30 && windows < before + 1; i++) {
        await sleep(100);
        windows = titledWindows();
      }
      await sleep(500);
      expectEqual(titledWindows() - before, 1, "new top-level windows titled Quillnest (the alert only)");
    })],
];

let passed = 0, failed = 0, skipped = 0;
for (const [name, run] of scenarios) {
  const started = Date.now();
  try {
    await run();
    passed++;
    console.log(`ok - ${name} (${Date.now() - started} ms)`);
  } catch (e) {
    if (e instanceof Skip) {
      skipped++;
      console.log(`skip - ${name}: ${e.message}`);
    } else {
      failed++;
      console.log(`FAIL - ${name}: ${e && e.stack ? e.stack : e}`);
    }
  }
}
if (skipped) console.log(`e2e: ${skipped} skipped`);
console.log(`e2e: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
