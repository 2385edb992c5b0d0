// Drives bench/startup.sh's runs: starts the window, reads the page's first
// contentful paint and the processes' resident memory once the page is idle.
import fs from "node:fs";
import { createRequire } from "node:module";
import { setTimeout as sleep } from "node:timers/promises";

const require = createRequire(process.env.NODE_PATH + "/");
const { Builder, By, until } = require("selenium-webdriver");

const exe = process.env.BENCH_EXE;
const runs = Number(process.env.BENCH_RUNS || 5);
const driverPid = Number(process.env.BENCH_DRIVER_PID);
const ticks = 100; // USER_HZ on Linux

function stat(pid) {
  const text = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
  return { ppid: Number(fields[1]), startTicks: Number(fields[19]) };
}
function children(pid) {
  return fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d)).map(Number).filter((p) => {
    try { return stat(p).ppid === pid; } catch { return false; }
  });
}
function rssKiB(pid) {
  const m = fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+) kB/);
  return m ? Number(m[1]) : 0;
}
function descendants(pid) {
  const out = [];
  for (const c of children(pid)) out.push(c, ...descendants(c));
  return out;
}
// Wall-clock milliseconds at which a process started (10 ms resolution).
function startedAt(pid) {
  const uptime = Number(fs.readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - (uptime - stat(pid).startTicks / ticks) * 1000;
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const paint = [], uiRss = [], allRss = [];
for (let i = 0; i < runs; i++) {
  const driver = await new Builder().usingServer(`http://127.0.0.1:${process.env.BENCH_PORT}`)
    .withCapabilities({ browserName: "quillnest", "webkitgtk:browserOptions": { binary: exe, args: ["--automation"] } })
    .build();
  try {
    await driver.wait(until.elementLocated(By.css("h1")), 15000);
    const app = children(driverPid).find((p) => fs.readlinkSync(`/proc/${p}/exe`) === exe);
    if (!app) throw new Error("the program's process was not found");
    const fcp = await driver.wait(() => driver.executeScript(`
      const e = performance.getEntriesByName("first-contentful-paint")[0] ||
        performance.getEntriesByName("quillnest:first-paint")[0];
      return e ? performance.timeOrigin + e.startTime : null;`), 10000, "the page reports no paint timing");
    paint.push(fcp - startedAt(app));
    await sleep(3000); // idle
    const ui = rssKiB(app);
    uiRss.push(ui);
    allRss.push(ui + descendants(app).reduce((s, p) => s + rssKiB(p), 0));
  } finally {
    await driver.quit().catch(() => {});
  }
}
console.log(`runs: ${runs}`);
console.log(`start-up to first paint: median ${median(paint).toFixed(0)} ms (min ${Math.min(...paint).toFixed(0)}, max ${Math.max(...paint).toFixed(0)})`);
console.log(`idle resident memory, window process: median ${(median(uiRss) / 1024).toFixed(1)} MiB`);
console.log(`idle resident memory, window + web and network processes: median ${(median(allRss) / 1024).toFixed(1)} MiB`);
