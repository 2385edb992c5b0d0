// The look in the real window: the filter builder's frame on the export page
// (groups, nested groups, rules, the value editor and the remove buttons), in
// the light and the dark theme.
import {
  By, byText, connectTestStore, control, expectEqual, forgetSavedStores, goTo, requireFakeAdmin, screenshot, setTheme,
  waitFor, withWindow,
} from "../lib.mjs";

// What the builder's frame measures to, read from the laid-out page.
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

export const scenarios = [
  ["the filter builder's frame: outlined groups, a filled nested group, outlined rules, in both themes", async () => {
    requireFakeAdmin();
    await control("POST", "reset");
    forgetSavedStores();
    await withWindow(async (driver) => {
      await connectTestStore(driver);
      await goTo(driver, "export");
      await waitFor(driver, byText("Export products", "h1"));
      // A nested group with a rule of its own under the default rule.
      await driver.findElement(byText("Group", "button")).click();
      const addRule = await driver.findElements(byText("Rule", "button"));
      await addRule[addRule.length - 1].click();
      await waitFor(driver, By.css('.ruleGroup[data-level="1"] .rule'));
      for (const theme of ["light", "dark"]) {
        await setTheme(driver, theme);
        // The driver hands the object back with its keys in an order of its own.
        const sorted = (o) => Object.fromEntries(Object.entries(o).sort(([a], [b]) => a.localeCompare(b)));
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
    });
  }],
];
