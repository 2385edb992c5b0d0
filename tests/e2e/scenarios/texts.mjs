// What the pages say as the store answers: a dry run that waits for the
// store's request limit says so while it waits, then gives the total of the
// filter it shows; the dashboard names its recent jobs as History does.
import {
  By, TEST_STORE, appOrigin, byText, click, connectTestStore, control, expectEqual, forgetSavedStores, goTo, historyRow,
  requireFakeAdmin, screenshot, setTheme, until, waitFor, waitForPickerCount, waitUntil, withWindow,
} from "../lib.mjs";

const THEMES = ["light", "dark"];

export const scenarios = [
  ["a dry run says while it waits for the store's request limit, then the total under its filter; the dashboard names its jobs", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    try {
      await withWindow(async (driver) => {
        await connectTestStore(driver);
        await goTo(driver, "export");
        await waitFor(driver, byText("Export products", "h1"));
        await waitForPickerCount(driver, /^7 of \d+ columns$/);
        for (const theme of THEMES) {
          await setTheme(driver, theme);
          // The store's bucket empty and slow to fill, and the preview's request answered THROTTLED
          // for 400 points: at 25 a second it waits some 16 s, however busy the machine, and the
          // page's other requests meanwhile find the bucket as low.
          await control("POST", "settings", { domain: TEST_STORE, rateLimit: { available: 0, restoreRate: 25 } });
          await control("POST", "faults", {
            match: { operation: "SearchProducts" }, times: 1,
            action: { type: "throttle", cost: 400, throttleStatus: { maximumAvailable: 2000, currentlyAvailable: 0, restoreRate: 25 } },
          });
          await click(driver, By.css("[data-testid=dry-run]"), "Dry run preview");
          const wait = await waitFor(driver, By.css("[data-testid=preview-wait]"), 60000);
          const said = await wait.getText();
          if (!/^The store's requests are waiting for the store's request limit, about [\d,]+ seconds?\.$/.test(said))
            throw new Error(`the wait reads ${JSON.stringify(said)}`);
          await screenshot(driver, `preview-waits-${theme}.png`);
          await control("DELETE", "faults");
          await control("POST", "settings", { domain: TEST_STORE, rateLimit: { available: 2000, restoreRate: 100 } });
          // Under the default filter (active products): two of the store's three.
          const total = await waitFor(driver, By.css("[data-testid=preview-total]"), 90000);
          expectEqual(await total.getText(), "Under this filter: 2 products · est. CSV ≈ 0.1 MB", "the preview's total");
          expectEqual(await driver.findElements(By.css("[data-testid=preview-wait]")), [], "the wait's line once it is over");
          await screenshot(driver, `preview-total-${theme}.png`);
        }
        await setTheme(driver, "light");

        await click(driver, By.css("[data-testid=export]"), "Export all to CSV");
        await driver.wait(until.urlIs(`${appOrigin}/history`), 60000);
        const op = (await control("GET", `bulk?domain=${TEST_STORE}`)).at(-1);
        const name = `Bulk Operation #${op.id.split("/").pop()}`;
        await historyRow(driver, name, (r) => r.status === "Completed");
        await goTo(driver, "dashboard");
        const row = await waitFor(driver, By.css("[data-testid=recent-job]"));
        await waitUntil(driver, async () => (await row.findElements(By.css("[data-testid=job-label]"))).length > 0, "the recent job's label");
        expectEqual(await row.findElement(By.css("[data-testid=job-label]")).getText(), "Products export", "the recent job's label");
        expectEqual(await row.findElement(By.css("[data-testid=job-name]")).getText(), name, "the recent job's operation");
        for (const theme of THEMES) {
          await setTheme(driver, theme);
          await screenshot(driver, `dashboard-recent-jobs-${theme}.png`);
        }
        await setTheme(driver, "light");
      });
    } finally {
      await control("DELETE", "faults");
      await control("POST", "reset");
    }
  }],
];
