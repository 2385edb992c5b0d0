// Saved stores in the real window against the fake Admin API: connecting with
// a pasted token and through the browser install, switching, the appearance
// settings across a restart, a revoked token, and removing a store.
import {
  By, byText, click, clickUntil, control, eventually, expectEqual, forgetSavedStores, goTo, httpsGet, invoke, openedUrls,
  requireFakeAdmin, screenshot, setTheme, shown, storesFile, textOf, until, waitFor, waitUntil, withWindow,
} from "../lib.mjs";

const TEST = "test-store.myshopify.com";
const OTHER = "other-store.myshopify.com";
const STEPS = ["Reached Admin API", "Validated access scopes", "Loading store profile…", "Counting catalog"];

const switcherShows = (driver, storeName) => driver.executeScript(
  "return document.querySelector('[data-testid=store-switcher]')?.textContent.includes(arguments[0])", storeName);

async function frameShows(driver, storeName) {
  await waitFor(driver, By.css("[data-testid=frame]"), 60000);
  await waitUntil(driver, () => switcherShows(driver, storeName), `the store switcher shows ${storeName}`);
}

async function openSwitcher(driver) {
  await clickUntil(driver, By.css("[data-testid=store-switcher]"), () => shown(driver, byText("Your stores")), "the store switcher");
}

// Whether a control of the settings page shows itself on.
const checked = (driver, locator, attribute = "aria-checked") => async () =>
  (await (await waitFor(driver, locator)).getAttribute(attribute)) === "true";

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
      await (await waitFor(driver, By.id("shop-domain"))).sendKeys("  Test-Store ");
      await clickUntil(driver, byText("Advanced: paste Admin API token instead"), () => shown(driver, By.id("shop-token")),
        "the token link");
      await driver.findElement(By.id("shop-token")).sendKeys("shpat_test_token");
      expectEqual(await textOf(driver, By.css("[data-testid=connect-submit]")), "Connect with token", "button");
      await screenshot(driver, "connect-form.png");
      await recordVerification(driver);
      // Connecting starts the verification: one click, then its screen.
      await click(driver, By.css("[data-testid=connect-submit]"), "Connect with token");
      await waitFor(driver, By.css("[data-testid=verifying]"));
      expectEqual(await textOf(driver, byText(`Authenticating with ${TEST}`)), `Authenticating with ${TEST}`, "domain shown");
      await screenshot(driver, "verification.png");
      await frameShows(driver, "Test Store");
      expectEqual(await recorded(driver), [STEPS, [1, 2, 3, 4]], "verification steps");
      await driver.wait(until.urlIs("quillnest://app/dashboard"), 30000);
      await waitUntil(driver, async () => (await textOf(driver, By.css("[data-testid=scopes-count]"))) !== "…", "the scopes count");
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
      await clickUntil(driver, byText("Connect a store"), () => shown(driver, byText("Connect your store", "h1")), "Connect a store");
      await (await waitFor(driver, By.id("shop-domain"))).sendKeys("other-store");
      const before = openedUrls().length;
      await recordVerification(driver);
      // Connecting opens the install page: one click, then its result.
      await click(driver, By.css("[data-testid=connect-submit]"), "Connect");
      await waitFor(driver, byText("Waiting for browser…"));
      // The program opened the install page in "the browser"; play the browser.
      const install = await eventually(() => openedUrls().slice(before).find((u) => u.includes("/install?")),
        () => `no install page was opened: ${JSON.stringify(openedUrls().slice(before))}`);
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
      await clickUntil(driver, By.css(`[data-testid=switcher-store][data-store-id="${TEST}"]`), () => switcherShows(driver, "Test Store"),
        "the test store in the switcher");
      await frameShows(driver, "Test Store");
      await eventually(() => storesFile().currentStoreId === TEST, "the saved current store");
    });
  }],

  ["accent, density and theme are kept across a restart; dialogs over the accented frame stay neutral; the filter builder's frame", async () => {
    requireFakeAdmin();
    // The store dialog opened from the frame: its primary colour, the frame's,
    // and the overlay's blur, read from the laid-out page.
    const dialogOverFrame = async (driver, shot) => {
      await openSwitcher(driver);
      await clickUntil(driver, byText("Manage stores…"), () => shown(driver, By.css("[data-testid=manage-stores]")), "Manage stores…");
      const seen = await driver.executeScript(`
        const v = (e) => getComputedStyle(e).getPropertyValue('--primary').trim();
        const overlay = document.querySelector('[data-slot=dialog-overlay]');
        return [v(document.querySelector('[data-testid=frame]')), v(document.querySelector('[data-testid=manage-stores]')),
                v(document.documentElement), getComputedStyle(overlay).backdropFilter || getComputedStyle(overlay).webkitBackdropFilter];`);
      await screenshot(driver, shot);
      await clickUntil(driver, byText("Close", "button"), async () => (await driver.findElements(By.css("[data-testid=manage-stores]"))).length === 0,
        "the store dialog's Close");
      return seen;
    };
    const look = (driver) =>
      driver.executeScript(`const f = document.querySelector('[data-testid=frame]');
        return [document.documentElement.classList.contains('dark'), f.style.getPropertyValue('--primary'),
                f.dataset.density, getComputedStyle(f).fontSize];`);
    await withWindow(async (driver) => {
      await frameShows(driver, "Test Store");
      await filterBuilderFrame(driver);
      await goTo(driver, "settings");
      await waitFor(driver, byText("Settings", "h1"));
      const rose = By.css("[data-testid=accent-rose]");
      await clickUntil(driver, rose, checked(driver, rose, "aria-pressed"), "the rose accent");
      expectEqual(await dialogOverFrame(driver, "dialog-over-accent-light.png"),
        ["oklch(0.58 0.22 15)", "oklch(20.5% 0 0)", "oklch(20.5% 0 0)", "blur(4px)"], "primary of frame, dialog, root; blur (light)");
      await screenshot(driver, "settings-light.png");
      const comfortable = byText("Comfortable", "button");
      await clickUntil(driver, comfortable, checked(driver, comfortable), "Comfortable");
      await clickUntil(driver, byText("Dark", "button"), async () => (await look(driver))[0] === true, "Dark");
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
      await goTo(driver, "settings");
      const violet = By.css("[data-testid=accent-violet]");
      await clickUntil(driver, violet, checked(driver, violet, "aria-pressed"), "the violet accent");
      const compact = byText("Compact", "button");
      await clickUntil(driver, compact, checked(driver, compact), "Compact");
      await clickUntil(driver, byText("Light", "button"), async () => (await look(driver))[0] === false, "Light");
    });
  }],

  ["a revoked token disconnects the store at the next poll", async () => {
    requireFakeAdmin();
    await withWindow(async (driver) => {
      await frameShows(driver, "Test Store");
      await control("POST", "tokens", { domain: TEST, token: "shpat_test_token", status: 401 });
      // The idle poll runs every 60 s.
      await waitFor(driver, byText("Connect your store", "h1"), 120000);
      expectEqual(await driver.findElements(By.css("[data-testid=frame]")), [], "frame gone");
      // The saved stores are still there: back to the picker.
      await clickUntil(driver, byText("Your stores", "button"), () => shown(driver, byText("Open a store", "h1")), "Your stores");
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
      await clickUntil(driver, byText("Manage stores…"), () => shown(driver, By.css("[data-testid=manage-stores]")), "Manage stores…");
      const dialog = await waitFor(driver, By.css("[data-testid=manage-stores]"));
      expectEqual((await dialog.findElements(By.css("[data-testid=manage-store-row]"))).length, 2, "rows");
      await screenshot(driver, "manage-stores.png");
      const row = await dialog.findElement(By.css(`[data-testid=manage-store-row][data-store-id="${OTHER}"]`));
      await clickUntil(driver, await row.findElement(By.css("button[title='More actions for Other Store']")), () => shown(driver, byText("Remove")),
        "the other store's actions");
      // Removing is done once: one click, then its result.
      await click(driver, byText("Remove"), "Remove");
      await waitUntil(driver, async () => (await dialog.findElements(By.css("[data-testid=manage-store-row]"))).length === 1,
        "the removed store's row stays");
      const footer = await dialog.getText();
      if (!footer.includes("1 stores connected")) throw new Error(`footer: ${footer}`);
      const tokens = await invoke(driver, "load_all_tokens");
      expectEqual(Object.keys(tokens.value ?? {}), [TEST], "tokens left in the keyring");
    });
    expectEqual(storesFile().stores.map((s) => s.id), [TEST], "saved stores");
  }],
];
