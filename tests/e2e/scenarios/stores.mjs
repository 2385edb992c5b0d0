// Saved stores in the real window against the fake Admin API: connecting with
// a pasted token and through the browser install, switching, the appearance
// settings across a restart, a revoked token, and removing a store.
import {
  By, byText, control, expectEqual, forgetSavedStores, goTo, httpsGet, invoke, openedUrls, requireFakeAdmin, screenshot,
  setTheme, sleep, storesFile, textOf, until, waitFor, withWindow,
} from "../lib.mjs";

const TEST = "test-store.myshopify.com";
const OTHER = "other-store.myshopify.com";
const STEPS = ["Reached Admin API", "Validated access scopes", "Loading store profile…", "Counting catalog"];

async function frameShows(driver, storeName) {
  await waitFor(driver, By.css("[data-testid=frame]"), 20000);
  await driver.wait(() => driver.executeScript(
    "return document.querySelector('[data-testid=store-switcher]')?.textContent.includes(arguments[0])", storeName), 10000);
}

async function openSwitcher(driver) {
  await driver.findElement(By.css("[data-testid=store-switcher]")).click();
  await waitFor(driver, byText("Your stores"));
}

// Records in the page which verification rows were shown in progress, in
// order, for the whole run (the screen is gone once the store opens).
async function recordVerification(driver) {
  await driver.executeScript(`
    window.__steps = [];
    const seen = () => document.querySelectorAll('[data-testid=verify-step]').forEach((e, k) => {
      if (e.dataset.state === 'loading' && !window.__steps.includes(k + 1)) window.__steps.push(k + 1);
      if (!window.__labels && k === 3) window.__labels = [...document.querySelectorAll('[data-testid=verify-step]')].map((r) => r.textContent.trim());
    });
    new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, attributes: true });`);
}
// What the export page's filter builder frame measures to, read from the laid-out page.
const measure = (driver) =>
  driver.executeScript(`
    const px = (v) => Math.round(parseFloat(v) * 10) / 10;
    const top = document.querySelector('.ruleGroup[data-level="0"]');
    const nested = document.querySelector('.ruleGroup[data-level="1"]');
    const rule = top.querySelector(':scope > .ruleGroup-body > .rule');
    const s = (e) => getComputedStyle(e);
    const box = (e) => e.getBoundingClientRect();
    const ruleEnd = box(rule).right - px(s(rule).paddingRight) - px(s(rule).borderRightWidth);
    const header = top.querySelector(':scope > .ruleGroup-header');
    return {
      builder: s(top.parentElement).rowGap,
      group: [s(top).padding, s(top).borderTopWidth, s(top).borderRadius, s(top).backgroundColor, s(top).rowGap],
      nestedFilled: s(nested).backgroundColor !== "rgba(0, 0, 0, 0)" && s(nested).backgroundColor !== s(document.body).backgroundColor,
      header: [s(header).flexWrap, s(header).columnGap],
      body: s(top.querySelector(':scope > .ruleGroup-body')).rowGap,
      rule: [s(rule).flexWrap, s(rule).columnGap, s(rule).padding, s(rule).borderTopWidth, s(rule).borderRadius,
             s(rule).backgroundColor === s(document.body).backgroundColor],
      valueEditorWide: box(rule.querySelector('[data-slot=value-editor]')).width >= 160,
      removeRuleAtEnd: Math.abs(box(rule.querySelector('.rule-remove')).right - ruleEnd) < 1.5,
      removeGroupAtEnd: Math.abs(box(nested.querySelector(':scope > .ruleGroup-header > .ruleGroup-remove')).right
        - (box(nested).right - px(s(nested).paddingRight) - px(s(nested).borderRightWidth))) < 1.5,
    };`);

// The filter builder with a nested group under the default rule, measured
// and pictured in both themes.
async function filterBuilderFrame(driver) {
  await goTo(driver, "export");
  await waitFor(driver, byText("Export products", "h1"));
  // The page is still settling (a scroll bar comes and goes as it grows), which
  // can move a button from under a pointer click, so the builder's buttons are
  // pressed in the page: the frame is what this measures, not the pointer.
  const press = (level, label) =>
    driver.executeScript(`[...document.querySelectorAll('.ruleGroup[data-level="${level}"] > .ruleGroup-header button')]
      .find((b) => b.textContent.trim() === "${label}").click();`);
  await waitFor(driver, By.css('.ruleGroup[data-level="0"] > .ruleGroup-header'));
  await press(0, "Group");
  await waitFor(driver, By.css('.ruleGroup[data-level="1"] > .ruleGroup-header'));
  await press(1, "Rule");
  await waitFor(driver, By.css('.ruleGroup[data-level="1"] .rule'));
  // The driver hands objects back with their keys in an order of its own.
  const sorted = (o) => Object.fromEntries(Object.entries(o).sort(([a], [b]) => a.localeCompare(b)));
  for (const theme of ["light", "dark"]) {
    await setTheme(driver, theme);
    expectEqual(sorted(await measure(driver)), sorted({
      builder: "8px",
      group: ["10px", "1px", "10px", "rgba(0, 0, 0, 0)", "8px"],
      nestedFilled: true,
      header: ["wrap", "8px"],
      body: "6px",
      rule: ["wrap", "8px", "6px 8px", "1px", "8px", true],
      valueEditorWide: true,
      removeRuleAtEnd: true,
      removeGroupAtEnd: true,
    }), `filter builder frame (${theme})`);
    await screenshot(driver, `filter-builder-${theme}.png`);
  }
  await setTheme(driver, "light");
}

const recorded = (driver) => driver.executeScript("return [window.__labels, window.__steps];");

export const scenarios = [
  ["a store connected with a pasted token is verified in four steps and opens in the frame", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    await withWindow(async (driver) => {
      expectEqual(await textOf(driver, By.css("h1")), "Connect your store", "first screen");
      await driver.findElement(By.id("shop-domain")).sendKeys("  Test-Store ");
      await driver.findElement(byText("Advanced: paste Admin API token instead")).click();
      await driver.findElement(By.id("shop-token")).sendKeys("shpat_test_token");
      expectEqual(await driver.findElement(By.css("[data-testid=connect-submit]")).getText(), "Connect with token", "button");
      await screenshot(driver, "connect-form.png");
      await recordVerification(driver);
      await driver.findElement(By.css("[data-testid=connect-submit]")).click();
      await waitFor(driver, By.css("[data-testid=verifying]"));
      expectEqual(await textOf(driver, byText(`Authenticating with ${TEST}`)), `Authenticating with ${TEST}`, "domain shown");
      await screenshot(driver, "verification.png");
      await frameShows(driver, "Test Store");
      expectEqual(await recorded(driver), [STEPS, [1, 2, 3, 4]], "verification steps");
      await driver.wait(until.urlIs("quillnest://app/dashboard"), 5000);
      await driver.wait(async () => (await textOf(driver, By.css("[data-testid=scopes-count]"))) !== "…", 10000);
      await screenshot(driver, "frame-light.png");
      const bar = await textOf(driver, By.css("[data-testid=status-bar]"));
      for (const part of ["products", "variants", "USD", "Plan: Basic", "Admin API 2026-04", "Connected"])
        if (!bar.includes(part)) throw new Error(`status bar lacks ${part}: ${bar}`);
    });
    const file = storesFile();
    expectEqual(file.stores.map((s) => s.id), [TEST], "saved stores");
    expectEqual(file.currentStoreId, TEST, "current store");
    if (JSON.stringify(file).includes("shpat_")) throw new Error("a token reached stores.json");
  }],

  ["a second store connects through the browser install", async () => {
    requireFakeAdmin();
    await withWindow(async (driver) => {
      await frameShows(driver, "Test Store");
      await openSwitcher(driver);
      await driver.findElement(byText("Connect a store")).click();
      await waitFor(driver, byText("Connect your store", "h1"));
      await driver.findElement(By.id("shop-domain")).sendKeys("other-store");
      const before = openedUrls().length;
      await recordVerification(driver);
      await driver.findElement(By.css("[data-testid=connect-submit]")).click();
      await waitFor(driver, byText("Waiting for browser…"));
      // The program opened the install page in "the browser"; play the browser.
      let install;
      for (let i = 0; i < 100 && !install; i++) {
        install = openedUrls().slice(before).find((u) => u.includes("/install?"));
        if (!install) await sleep(100);
      }
      if (!install) throw new Error(`no install page was opened: ${JSON.stringify(openedUrls().slice(before))}`);
      const url = new URL(install);
      expectEqual(url.searchParams.get("shop"), OTHER, "shop asked for");
      const bridge = await httpsGet(`https://127.0.0.1/install${url.search}`);
      expectEqual(bridge.status, 302, "bridge answer");
      const back = await fetch(bridge.location);
      expectEqual(back.status, 200, "loopback answer");
      await frameShows(driver, "Other Store");
      expectEqual(await recorded(driver), [STEPS, [1, 2, 3, 4]], "verification steps");
    });
    const file = storesFile();
    expectEqual(file.stores.map((s) => s.id), [TEST, OTHER], "saved stores");
    expectEqual(file.currentStoreId, OTHER, "current store");
    if (JSON.stringify(file).includes("shpat_")) throw new Error("a token reached stores.json");
  }],

  ["the switcher switches stores", async () => {
    requireFakeAdmin();
    await withWindow(async (driver) => {
      await frameShows(driver, "Other Store");
      await openSwitcher(driver);
      const rows = await driver.findElements(By.css("[data-testid=switcher-store]"));
      expectEqual(rows.length, 2, "stores in the menu");
      await driver.findElement(By.css(`[data-testid=switcher-store][data-store-id="${TEST}"]`)).click();
      await frameShows(driver, "Test Store");
      await driver.wait(async () => storesFile().currentStoreId === TEST, 5000);
    });
  }],

  ["accent, density and theme are kept across a restart; dialogs over the accented frame stay neutral; the filter builder's frame", async () => {
    requireFakeAdmin();
    // The store dialog opened from the frame: its primary colour, the frame's,
    // and the overlay's blur, read from the laid-out page.
    const dialogOverFrame = async (driver, shot) => {
      await openSwitcher(driver);
      await driver.findElement(byText("Manage stores…")).click();
      await waitFor(driver, By.css("[data-testid=manage-stores]"));
      const seen = await driver.executeScript(`
        const v = (e) => getComputedStyle(e).getPropertyValue('--primary').trim();
        const overlay = document.querySelector('[data-slot=dialog-overlay]');
        return [v(document.querySelector('[data-testid=frame]')), v(document.querySelector('[data-testid=manage-stores]')),
                v(document.documentElement), getComputedStyle(overlay).backdropFilter || getComputedStyle(overlay).webkitBackdropFilter];`);
      await screenshot(driver, shot);
      await driver.findElement(byText("Close", "button")).click();
      await driver.wait(async () => (await driver.findElements(By.css("[data-testid=manage-stores]"))).length === 0, 5000);
      return seen;
    };
    const look = (driver) =>
      driver.executeScript(`const f = document.querySelector('[data-testid=frame]');
        return [document.documentElement.classList.contains('dark'), f.style.getPropertyValue('--primary'),
                f.dataset.density, getComputedStyle(f).fontSize];`);
    await withWindow(async (driver) => {
      await frameShows(driver, "Test Store");
      await filterBuilderFrame(driver);
      await driver.findElement(By.css("[data-testid=nav-settings]")).click();
      await waitFor(driver, byText("Settings", "h1"));
      await (await waitFor(driver, By.css("[data-testid=accent-rose]"))).click();
      expectEqual(await dialogOverFrame(driver, "dialog-over-accent-light.png"),
        ["oklch(0.58 0.22 15)", "oklch(20.5% 0 0)", "oklch(20.5% 0 0)", "blur(4px)"], "primary of frame, dialog, root; blur (light)");
      await screenshot(driver, "settings-light.png");
      await driver.findElement(byText("Comfortable", "button")).click();
      await driver.findElement(byText("Dark", "button")).click();
      await driver.wait(async () => (await look(driver))[0] === true, 5000);
      expectEqual(await look(driver), [true, "oklch(0.70 0.18 15)", "comfortable", "14px"], "look");
      await screenshot(driver, "frame-dark.png");
      await screenshot(driver, "settings-dark.png");
      expectEqual(await dialogOverFrame(driver, "dialog-over-accent-dark.png"),
        ["oklch(0.70 0.18 15)", "oklch(92.2% 0 0)", "oklch(92.2% 0 0)", "blur(4px)"], "primary of frame, dialog, root; blur (dark)");
    });
    const file = storesFile();
    expectEqual([file.theme, file.accent, file.density], ["dark", "rose", "comfortable"], "saved settings");
    await withWindow(async (driver) => {
      await frameShows(driver, "Test Store");
      expectEqual(await look(driver), [true, "oklch(0.70 0.18 15)", "comfortable", "14px"], "look after restart");
      // Back to the defaults for the screenshots that follow.
      await driver.findElement(By.css("[data-testid=nav-settings]")).click();
      await (await waitFor(driver, By.css("[data-testid=accent-violet]"))).click();
      await driver.findElement(byText("Compact", "button")).click();
      await driver.findElement(byText("Light", "button")).click();
      await driver.wait(async () => (await look(driver))[0] === false, 5000);
    });
  }],

  ["a revoked token disconnects the store at the next poll", async () => {
    requireFakeAdmin();
    await withWindow(async (driver) => {
      await frameShows(driver, "Test Store");
      await control("POST", "tokens", { domain: TEST, token: "shpat_test_token", status: 401 });
      // The idle poll runs every 60 s.
      await waitFor(driver, byText("Connect your store", "h1"), 75000);
      expectEqual(await driver.findElements(By.css("[data-testid=frame]")), [], "frame gone");
      // The saved stores are still there: back to the picker.
      await driver.findElement(byText("Your stores", "button")).click();
      await waitFor(driver, byText("Open a store", "h1"));
      expectEqual((await driver.findElements(By.css("[data-testid=picker-store]"))).length, 2, "stores in the picker");
      await screenshot(driver, "picker.png");
    });
    expectEqual(storesFile().currentStoreId, TEST, "the saved current store is kept");
    await control("POST", "reset");
  }],

  ["the manage dialog removes a store and its token", async () => {
    requireFakeAdmin();
    await withWindow(async (driver) => {
      await frameShows(driver, "Test Store");
      await openSwitcher(driver);
      await driver.findElement(byText("Manage stores…")).click();
      const dialog = await waitFor(driver, By.css("[data-testid=manage-stores]"));
      expectEqual((await dialog.findElements(By.css("[data-testid=manage-store-row]"))).length, 2, "rows");
      await screenshot(driver, "manage-stores.png");
      const row = await dialog.findElement(By.css(`[data-testid=manage-store-row][data-store-id="${OTHER}"]`));
      await row.findElement(By.css("button[title='More actions']")).click();
      await driver.findElement(byText("Remove")).click();
      await driver.wait(async () => (await dialog.findElements(By.css("[data-testid=manage-store-row]"))).length === 1, 5000);
      const footer = await dialog.getText();
      if (!footer.includes("1 stores connected")) throw new Error(`footer: ${footer}`);
      const tokens = await invoke(driver, "load_all_tokens");
      expectEqual(Object.keys(tokens.value ?? {}), [TEST], "tokens left in the keyring");
    });
    expectEqual(storesFile().stores.map((s) => s.id), [TEST], "saved stores");
  }],
];
