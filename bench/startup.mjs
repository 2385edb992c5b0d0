// Drives bench/startup.sh's runs. Each round starts the window twice:
//  - plain: started directly with QUILLNEST_TRACE_STARTUP set; the program
//    prints its start-up timestamps and reads the page's paint timing back
//    itself, so the figures are the ones a user gets;
//  - automation: started by WebKitWebDriver (as the end-to-end tests do),
//    the paint timing read through the driver.
// Both report the page's first contentful paint (or the interface's own
// first-painted-frame mark) from process start, and the processes' resident
// memory once the window is idle. Each round also starts the floor (BENCH_FLOOR,
// a bare WebKitGTK window with a one-line page) the plain way, and the plain
// figures are given against it.
import fs from "node:fs";
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { setTimeout as sleep } from "node:timers/promises";

const require = createRequire(process.env.NODE_PATH + "/");
const { Builder, By, until } = require("selenium-webdriver");

// The executable, then any to compare with it (BENCH_VS, ":"-separated), run in turn.
const exes = [process.env.BENCH_EXE, ...(process.env.BENCH_VS ? process.env.BENCH_VS.split(":") : [])];
const floorExe = process.env.BENCH_FLOOR;
const runs = Number(process.env.BENCH_RUNS || 5);
const modes = (process.env.BENCH_MODES || "plain,automation").split(",");
const driverPid = Number(process.env.BENCH_DRIVER_PID);
const idleMs = 3000;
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
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+) kB/);
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
}
function descendants(pid) {
  const out = [];
  for (const c of children(pid)) out.push(c, ...descendants(c));
  return out;
}
function memory(pid) {
  const ui = rssKiB(pid);
  return { ui, all: ui + descendants(pid).reduce((s, p) => s + rssKiB(p), 0) };
}
// Wall-clock milliseconds at which a process started (10 ms resolution).
function startedAt(pid) {
  const uptime = Number(fs.readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - (uptime - stat(pid).startTicks / ticks) * 1000;
}
const now = () => performance.timeOrigin + performance.now();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const firstPaint = (page) =>
  (page.paint.find(([n]) => n === "first-contentful-paint") ?? page.marks.find(([n]) => n === "quillnest:first-paint"))[1];

// One plain start: the trace lines, as milliseconds from the spawn.
async function plainRun(exe) {
  const t0 = now();
  const child = spawn(exe, [], { env: { ...process.env, QUILLNEST_TRACE_STARTUP: "1" }, stdio: ["ignore", "ignore", "pipe"] });
  const events = [];
  let page = null, rest = "";
  const done = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the page reported no paint timing in 20 s")), 20000);
    child.stderr.on("data", (chunk) => {
      rest += chunk;
      let nl;
      while ((nl = rest.indexOf("\n")) >= 0) {
        const line = rest.slice(0, nl);
        rest = rest.slice(nl + 1);
        const m = line.match(/^quillnest-startup (\d+\.\d+) (.*)$/);
        if (!m) continue;
        const at = Number(m[1]) - t0;
        if (m[2].startsWith("page ")) {
          page = JSON.parse(m[2].slice(5));
          clearTimeout(timer);
          resolve();
        } else {
          events.push([m[2].replace(/ \d+ -> \d+ bytes, ready in \d+ us$/, ""), at, m[2]]);
        }
      }
    });
    child.on("exit", (code) => reject(new Error(`the window exited (${code}) before its first paint`)));
  });
  try {
    await done;
    for (const [name, at] of page.marks) events.push([`page mark ${name}`, at - t0]);
    for (const [name, at] of page.paint) events.push([`page ${name}`, at - t0]);
    if (page.nav) for (const [name, at] of Object.entries(page.nav)) if (at > page.nav.start || name === "start")
      events.push([`page navigation ${name}`, at - t0]);
    for (const [name, start, end] of page.resources ?? []) {
      events.push([`page resource ${name} requested`, start - t0]);
      events.push([`page resource ${name} received`, end - t0]);
    }
    await sleep(idleMs);
    const mounted = page.marks.find(([n]) => n === "quillnest:first-paint");
    return { paint: firstPaint(page) - t0, mounted: mounted && mounted[1] - t0, events, mem: memory(child.pid) };
  } finally {
    child.kill("SIGTERM");
    await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once("exit", r)));
  }
}

async function automationRun(exe) {
  const driver = await new Builder().usingServer(`http://127.0.0.1:${process.env.BENCH_PORT}`)
    .withCapabilities({ browserName: "quillnest", "webkitgtk:browserOptions": { binary: exe, args: ["--automation"] } })
    .build();
  try {
    await driver.wait(until.elementLocated(By.css("h1")), 15000);
    const headingAt = now();
    const app = children(driverPid).find((p) => fs.readlinkSync(`/proc/${p}/exe`) === exe);
    if (!app) throw new Error("the program's process was not found");
    const fcp = await driver.wait(() => driver.executeScript(`
      const e = performance.getEntriesByName("first-contentful-paint")[0] ||
        performance.getEntriesByName("quillnest:first-paint")[0];
      return e ? performance.timeOrigin + e.startTime : null;`), 10000, "the page reports no paint timing");
    const paint = fcp - startedAt(app);
    // The first page's heading, as the driver first finds it (the first screen a user can act on).
    const heading = headingAt - startedAt(app);
    await sleep(idleMs);
    return { paint, heading, mem: memory(app) };
  } finally {
    await driver.quit().catch(() => {});
  }
}

const all = exes.map(() => Object.fromEntries(modes.map((m) => [m, []])));
const floor = [];
for (let i = 0; i < runs; i++) {
  floor.push(await plainRun(floorExe));
  for (const mode of modes) for (const [k, exe] of exes.entries())
    all[k][mode].push(await (mode === "plain" ? plainRun(exe) : automationRun(exe)));
}

const ms = (x) => x.toFixed(0);
console.log(`runs: ${runs} per mode and executable, in turn; cores: ${fs.readFileSync("/proc/cpuinfo", "utf8").match(/^processor/gm).length}`);
const floorPaint = median(floor.map((x) => x.paint));
console.log(`== floor ${floorExe}`);
console.log(`plain: start-up to first paint: median ${ms(floorPaint)} ms (min ${ms(Math.min(...floor.map((x) => x.paint)))}, max ${ms(Math.max(...floor.map((x) => x.paint)))})`);
console.log(`plain: idle resident memory, window + web and network processes: median ${(median(floor.map((x) => x.mem.all)) / 1024).toFixed(1)} MiB`);
breakdown(floor);
for (const [k, exe] of exes.entries()) report(exe, all[k]);

function report(exe, results) {
  console.log(`== ${exe}`);
  for (const mode of modes) {
    const r = results[mode];
    const paint = r.map((x) => x.paint);
    console.log(`${mode}: start-up to first paint: median ${ms(median(paint))} ms (min ${ms(Math.min(...paint))}, max ${ms(Math.max(...paint))})`);
    if (mode === "automation")
      console.log(`automation: first page's heading found: median ${ms(median(r.map((x) => x.heading)))} ms`);
    if (mode === "plain") {
      console.log(`plain: first paint against the floor's: ${(median(paint) / floorPaint).toFixed(2)}× (${ms(median(paint))} / ${ms(floorPaint)} ms)`);
      const mounted = r.map((x) => x.mounted).filter((x) => x !== undefined);
      if (mounted.length) {
        console.log(`plain: interface mounted (its first painted frame): median ${ms(median(mounted))} ms`);
        // Each run against the floor of its own round: the machine's load moves both alike.
        const rounds = r.map((x, i) => x.mounted / floor[i].paint).filter((x) => !Number.isNaN(x));
        console.log(`plain: the interface's first painted frame against the floor's first paint, round by round: median ${median(rounds).toFixed(2)}× (${rounds.map((x) => x.toFixed(2)).join(", ")})`);
        console.log(`plain: from its own first paint to the interface's first painted frame: median ${ms(median(r.map((x) => x.mounted - x.paint)))} ms`);
        const committed = (x) => x.events.find(([name]) => name === "load committed")?.[1];
        console.log(`plain: from the page's load committed to its first paint: median ${ms(median(r.map((x) => x.paint - committed(x))))} ms`);
      }
    }
    console.log(`${mode}: idle resident memory, window process: median ${(median(r.map((x) => x.mem.ui)) / 1024).toFixed(1)} MiB`);
    console.log(`${mode}: idle resident memory, window + web and network processes: median ${(median(r.map((x) => x.mem.all)) / 1024).toFixed(1)} MiB`);
  }
  if (results.plain) {
    breakdown(results.plain);
    console.log("plain: assets served (first run):");
    for (const [, , text] of results.plain[0].events) if (text?.startsWith("served ")) console.log(`  ${text}`);
  }
}

// The median moment of each traced event, in the order they happen.
function breakdown(runs) {
  const byName = new Map();
  for (const run of runs) for (const [name, at] of run.events) {
    if (!byName.has(name)) byName.set(name, []);
    byName.get(name).push(at);
  }
  const rows = [...byName].map(([name, ats]) => [name, median(ats)]).sort((a, b) => a[1] - b[1]);
  console.log("plain: where the time goes (median ms from spawn):");
  for (const [name, at] of rows) console.log(`  ${ms(at).padStart(6)}  ${name}`);
}
