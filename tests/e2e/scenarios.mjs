// Runs the end-to-end scenarios: every file in scenarios/ (in name order)
// exports `scenarios`, a list of [name, run]. Each scenario opens its own
// window (a new driver session starts the executable afresh); run.sh sets the
// environment up. Scenarios of one file run in order and may build on the
// state the earlier ones left (saved stores, settings). E2E_SCENARIO_DIR names
// another folder beside scenarios/ (long/: runs too long for the suite).
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Skip, setScenario } from "./lib.mjs";

const dir = path.join(path.dirname(fileURLToPath(import.meta.url)), process.env.E2E_SCENARIO_DIR || "scenarios");
const only = process.env.E2E_ONLY ? new RegExp(process.env.E2E_ONLY) : null;

let passed = 0, failed = 0, skipped = 0;
for (const file of fs.readdirSync(dir).filter((f) => f.endsWith(".mjs")).sort()) {
  const { scenarios } = await import(pathToFileURL(path.join(dir, file)).href);
  for (const [name, run] of scenarios) {
    const full = `${file.replace(/\.mjs$/, "")}: ${name}`;
    if (only && !only.test(full)) continue;
    const started = Date.now();
    setScenario(full);
    try {
      await run();
      passed++;
      console.log(`ok - ${full} (${Date.now() - started} ms)`);
    } catch (e) {
      if (e instanceof Skip) {
        skipped++;
        console.log(`skip - ${full}: ${e.message}`);
      } else {
        failed++;
        console.log(`FAIL - ${full}: ${e && e.stack ? e.stack : e}`);
      }
    }
  }
}
if (skipped) console.log(`e2e: ${skipped} skipped`);
console.log(`e2e: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
