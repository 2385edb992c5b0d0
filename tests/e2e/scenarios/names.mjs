// Names, focus and per-store choices in the real window against the fake
// Admin API, at 1024 and 1440 px in both themes: Escape on Manage stores
// gives the focus back to the store switcher, each row's menu names its
// store, the export filter's selects name their choice, the accents say
// which is pressed, and one store's export columns never come along to
// another store's export.
import { Key } from "selenium-webdriver";
import {
  By, byText, click, clickUntil, closePopover, connectTestStore, control, expectEqual, forgetSavedStores, goTo,
  pickFromList, requireFakeAdmin, screenshot, setTheme, shown, waitFor, waitForPickerCount, waitUntil, withWindow,
} from "../lib.mjs";

const WIDTHS = [1024, 1440];
const THEMES = ["light", "dark"];

async function setWidth(driver, width) {
  await driver.manage().window().setRect({ width, height: 900 });
  await waitUntil(driver, async () => (await driver.executeScript("return window.innerWidth")) === width,
    async () => `the page is ${await driver.executeScript("return window.innerWidth")} px wide, not ${width}`);
}

const focused = (driver) =>
  driver.executeScript("const a = document.activeElement; return a ? a.id || a.getAttribute('data-testid') || a.tagName : null");

async function openManageStores(driver) {
  await clickUntil(driver, By.css("[data-testid=store-switcher]"), () => shown(driver, byText("Manage stores…")), "the store switcher");
  await clickUntil(driver, byText("Manage stores…"), () => shown(driver, By.css("[data-testid=manage-stores]")), "Manage stores…");
}

// The filter's selects: each one's name beside the choice it shows.
const ruleSelects = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll(".ruleGroup button[aria-haspopup=dialog][aria-label]")]
    .map((b) => ({ name: b.getAttribute("aria-label"), shows: b.querySelector("span")?.textContent.trim() ?? "" }))`);

const accentStates = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll("[data-testid^=accent-]")]
    .map((b) => b.textContent.trim() + "=" + b.getAttribute("aria-pressed"))`);

// The other store, connected with its pasted token from the switcher.
export async function connectOtherStore(driver) {
  await clickUntil(driver, By.css("[data-testid=store-switcher]"), () => shown(driver, byText("Connect a store")), "the store switcher");
  await clickUntil(driver, byText("Connect a store"), () => shown(driver, By.id("shop-domain")), "Connect a store");
  await (await waitFor(driver, By.id("shop-domain"))).sendKeys("other-store");
  const token = By.id("shop-token");
  await clickUntil(driver, byText("Advanced: paste Admin API token instead"), () => shown(driver, token), "the token link");
  await (await waitFor(driver, token)).sendKeys("shpat_other_token");
  await click(driver, By.css("[data-testid=connect-submit]"), "Connect");
  await waitFor(driver, By.css("[data-testid=frame]"), 60000);
}

export async function switchTo(driver, name) {
  await clickUntil(driver, By.css("[data-testid=store-switcher]"), () => shown(driver, byText("Your stores")), "the store switcher");
  await click(driver, By.xpath(`//*[@data-testid='switcher-store'][.//span[normalize-space(.)=${JSON.stringify(name)}]]`), name);
  await waitUntil(driver, () => driver.executeScript(
    "return document.querySelector('[data-testid=store-switcher]')?.textContent.includes(arguments[0])", name),
  `the switcher shows ${name}`);
}

async function openExport(driver, count) {
  await goTo(driver, "export");
  await waitFor(driver, byText("Export products", "h1"));
  await waitUntil(driver, async () => !(await shown(driver, byText("Loading metafields…"))), "the metafields stay loading");
  await waitForPickerCount(driver, count);
}

export const scenarios = [
  ["Escape on Manage stores gives the focus back to its opener; menus, rule selects and accents carry their store, choice and state", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    await withWindow(async (driver) => {
      await connectTestStore(driver);
      for (const width of WIDTHS)
        for (const theme of THEMES) {
          await setWidth(driver, width);
          await setTheme(driver, theme);
          const at = `${width}-${theme}`;

          await openManageStores(driver);
          const menus = await driver.executeScript(
            "return [...document.querySelectorAll('[data-testid=manage-store-row] button[aria-label^=\"More actions\"]')].map((b) => b.getAttribute('aria-label'))");
          expectEqual(menus, ["More actions for Test Store"], "the rows' menu buttons");
          await screenshot(driver, `names-manage-stores-${at}.png`);
          await driver.actions().sendKeys(Key.ESCAPE).perform();
          await waitUntil(driver, async () => !(await shown(driver, By.css("[data-testid=manage-stores]"))), "Manage stores stays open after Escape");
          await waitUntil(driver, async () => (await focused(driver)) === "store-switcher",
            async () => `after Escape the focus is on ${await focused(driver)}, not on the store switcher`);

          await openExport(driver, /^\d+ of 35 columns$/);
          const selects = await ruleSelects(driver);
          for (const s of selects)
            if (!s.name.endsWith(": " + s.shows)) throw new Error(`a rule select is named ${JSON.stringify(s.name)} but shows ${JSON.stringify(s.shows)}`);
          const names = selects.map((s) => s.name);
          for (const want of [/: Status$/, /: is$/, /: Active$/])
            if (!names.some((n) => want.test(n))) throw new Error(`no rule select named ${want}: ${JSON.stringify(names)}`);
          await screenshot(driver, `names-export-filter-${at}.png`);

          await goTo(driver, "settings");
          await waitFor(driver, By.css("[data-testid^=accent-]"));
          const states = await accentStates(driver);
          expectEqual(states.filter((s) => s.endsWith("=true")).length, 1, `one accent pressed: ${JSON.stringify(states)}`);
          expectEqual(states.filter((s) => !s.endsWith("=true") && !s.endsWith("=false")), [], "every accent says whether it is pressed");
          await screenshot(driver, `names-accents-${at}.png`);
        }
      // Pressing another accent moves the pressed state to it.
      const other = await driver.executeScript(
        "return [...document.querySelectorAll('[data-testid^=accent-]')].find((b) => b.getAttribute('aria-pressed') === 'false').getAttribute('data-testid')");
      await clickUntil(driver, By.css(`[data-testid=${other}]`),
        async () => (await driver.findElement(By.css(`[data-testid=${other}]`)).getAttribute("aria-pressed")) === "true", "another accent");
      expectEqual((await accentStates(driver)).filter((s) => s.endsWith("=true")).length, 1, "one accent pressed after the change");
    });
  }],

  ["export choices are kept for each store apart: one store's metafield column never comes along to another's export", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    await withWindow(async (driver) => {
      await connectTestStore(driver);
      await openExport(driver, "7 of 35 columns");
      await pickFromList(driver, By.css("[data-testid=column-picker]"), "custom.material", "material");
      await closePopover(driver);
      await waitForPickerCount(driver, "8 of 35 columns");
      await connectOtherStore(driver);
      await openExport(driver, /^7 of \d+ columns$/);
      const columns = await driver.executeScript("return document.querySelector('main').textContent");
      if (columns.includes("Material")) throw new Error("the other store's export page shows the first store's Material column");
      for (const width of WIDTHS)
        for (const theme of THEMES) {
          await setWidth(driver, width);
          await setTheme(driver, theme);
          await screenshot(driver, `names-other-store-export-${width}-${theme}.png`);
        }
      await switchTo(driver, "Test Store");
      await openExport(driver, "8 of 35 columns");
      await screenshot(driver, `names-test-store-export-kept.png`);
    });
  }],
];
