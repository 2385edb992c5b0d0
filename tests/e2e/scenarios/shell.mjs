// The window and its shell: the embedded page, the bridge, the opener, the
// navigation guard, the key-value store and the native dialogs.
import fs from "node:fs";
import path from "node:path";
import {
  By, Skip, appOrigin, byText, click, dataDir, eventually, expectEqual, fakeAdminState, forgetSavedStores, invoke, openedUrls,
  repo, screenshot, sleep, textOf, titledWindows, until, waitFor, waitUntil, withWindow,
} from "../lib.mjs";

const connectHeading = "Connect your store";

export const scenarios = [
  ["the window opens and shows the embedded page", async () => {
    forgetSavedStores();
    await withWindow(async (driver) => {
      // The page starts at its entry file and the router moves on to the sign-in screen.
      await driver.wait(until.urlIs(`${appOrigin}/auth`), 30000);
      expectEqual(await textOf(driver, By.css("h1")), connectHeading, "heading");
      expectEqual(await invoke(driver, "plugin:app|version"), { ok: true, value: "0.1.8" }, "version");
      const rect = await driver.manage().window().getRect();
      expectEqual([rect.width, rect.height], [1024, 768], "window size");
      const styled = await driver.executeScript(
        "const s = getComputedStyle(document.body); return [s.fontFamily.split(',')[0], s.fontSize];");
      expectEqual(styled, ['"Geist Variable"', "13px"], "style sheet applied");
      // The font subset that the page's text needs was fetched and is in use.
      await waitUntil(driver, () => driver.executeScript("return document.fonts.check('13px \"Geist Variable\"')"), "the page's font");
      console.log(`  screenshot: ${await screenshot(driver, "main-window.png")}`);
      // The setup hook ran once the window existed: the start event is in the hourly file.
      const logs = path.join(dataDir, "logs");
      const text = fs.readdirSync(logs).filter((f) => /^quillnest\.\d{4}-\d{2}-\d{2}-\d{2}$/.test(f))
        .map((f) => fs.readFileSync(path.join(logs, f), "utf8")).join("");
      const start = text.split("\n").filter((l) => l.includes("quillnest starting"));
      if (start.length < 1 || !start[0].includes('version="0.1.8"') || !start[0].includes("quillnest_lib"))
        throw new Error(`start event: ${JSON.stringify(start)}`);
    });
  }],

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
      const ok = await invoke(driver, "verify_store", { domain, token });
      if (!ok.ok || ok.value.domain !== domain) throw new Error(`verify failed: ${JSON.stringify(ok)}`);
      // A wrong token comes back as the backend's own sentence.
      const wrong = await invoke(driver, "verify_store", { domain, token: token + "x" });
      if (wrong.ok || !String(wrong.value).includes("access token")) throw new Error(`wrong-token text: ${JSON.stringify(wrong)}`);
    });
  }],

  ["a link with target _blank goes to the opener and the page stays", async () =>
    withWindow(async (driver) => {
      const before = openedUrls().length;
      const address = await driver.getCurrentUrl();
      const href = "https://help.shopify.com/en/manual/apps/app-types/custom-apps";
      await driver.executeScript(
        `const a = document.createElement("a"); a.id = "e2e-link"; a.href = arguments[0]; a.target = "_blank";
         a.textContent = "How to create an Admin API access token";
         a.style.cssText = "position:fixed;top:4px;left:4px;z-index:1000;background:#fff";
         document.body.appendChild(a);`, href);
      await click(driver, By.id("e2e-link"), "the link");
      await eventually(() => openedUrls().length > before, "nothing was handed to the opener");
      expectEqual(openedUrls().slice(before), [href], "addresses handed to the opener");
      expectEqual(await driver.getCurrentUrl(), address, "address after the click");
      await driver.findElement(By.css("h1"));
    })],

  ["navigation to a foreign origin or to a file is refused", async () =>
    withWindow(async (driver) => {
      const before = openedUrls().length;
      await driver.findElement(By.css("h1"));
      const address = await driver.getCurrentUrl();
      for (const target of ["https://test-store.myshopify.com/admin", "file:///etc/hosts", "about:srcdoc"]) {
        await driver.executeScript("window.location.href = arguments[0];", target);
        // A refused navigation leaves no trace on the page: a span to see that nothing happens.
        await sleep(1000);
        expectEqual(await driver.getCurrentUrl(), address, `address after going to ${target}`);
        await driver.findElement(By.css("h1"));
      }
      // A scripted navigation is not a link the user followed: nothing is opened.
      expectEqual(openedUrls().slice(before), [], "addresses handed to the opener");
      // window.open is refused as well.
      await driver.executeScript("window.open('https://test-store.myshopify.com/', '_blank');");
      // As above: a span over which no window may come.
      await sleep(500);
      expectEqual((await driver.getAllWindowHandles()).length, 1, "windows");
    })],

  ["a reload on an interface route serves the page", async () => {
    forgetSavedStores();
    await withWindow(async (driver) => {
      await driver.get(`${appOrigin}/settings`);
      // Served: the page's router then sends a window without a store to sign in.
      await driver.wait(until.urlIs(`${appOrigin}/auth`), 30000);
      await waitFor(driver, byText(connectHeading, "h1"));
    });
  }],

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
      // Both return without an answer: a waiting alert would hold the script until its dialog is answered.
      const r = await driver.executeScript(`
        const a = window.alert("Saved.");
        const c = window.confirm("Delete this store?");
        return [a === undefined, c];`);
      expectEqual(r, [true, false], "alert and confirm");
      // Only the alert's native dialog comes up beside the window, titled like it.
      await eventually(() => titledWindows() > before, "the alert's dialog did not come up");
      // A span over which no second window (the refused confirm's) may come.
      await sleep(500);
      expectEqual(titledWindows() - before, 1, "new top-level windows titled Quillnest (the alert only)");
    })],
];
