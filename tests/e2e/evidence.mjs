// What a window leaves behind when its driver session dies under it (the
// driver's "session deleted because of page crash or hang"): the last
// command the page was sent and whether it answered, how the program's
// processes stood in their last seconds (window.sh samples them), what the
// program logged of its page's web process, what the kernel said of faults
// and memory kills meanwhile, a picture of the screen, and the backtraces of a
// web process that still runs. The driver loses the session
// when WebKit's network process ends, as well as when the program does; a
// web process that crashed or stopped answering shows otherwise (the page's
// commands fail or wait).
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { error } from "selenium-webdriver";

const here = path.dirname(new URL(import.meta.url).pathname);

// Notes on `driver` the last command sent and the last one answered, so a
// session that dies says what the page was asked last and how long ago.
export function watchCommands(driver) {
  const execute = driver.execute.bind(driver);
  driver.commands = { sent: null, answered: null };
  driver.execute = (command) => {
    const script = command.getParameter?.("script");
    const sent = {
      name: command.getName(),
      detail: typeof script === "string" ? script.replace(/\s+/g, " ").trim().slice(0, 80) : "",
      at: Date.now(),
    };
    driver.commands.sent = sent;
    return execute(command).then((value) => {
      driver.commands.answered = sent;
      return value;
    });
  };
}

// The driver lost the page's process, or the page stopped answering it.
export const sessionLost = (e) =>
  e instanceof error.NoSuchSessionError || /page crash or hang|session deleted/.test(String(e?.message));

const readOr = (file) => {
  try {
    return fs.readFileSync(file, "utf8");
  } catch {
    return "";
  }
};

function run(tool, args, ms = 60000) {
  try {
    return execFileSync(tool, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], timeout: ms }).trim();
  } catch (e) {
    return `(${tool} failed: ${String(e.stderr || e.message).trim().split("\n").slice(-2).join(" ")})`;
  }
}

// Each process of the window's samples ("seconds id name state KiB ticks"):
// when it was last seen, its last state and size, its largest size and the
// processor share of its last ten seconds.
export function processSummary(procs) {
  const byPid = new Map();
  for (const line of procs.split("\n")) {
    const [at, pid, name, state, kib, ticks] = line.split(" ");
    if (ticks === undefined) continue;
    const s = { at: +at, name, state, kib: +kib, ticks: +ticks };
    const all = byPid.get(pid) ?? [];
    all.push(s);
    byPid.set(pid, all);
  }
  const lastSeen = Math.max(0, ...[...byPid.values()].map((all) => all.at(-1).at));
  const rows = [];
  for (const [pid, all] of byPid) {
    const last = all.at(-1);
    const before = all.find((s) => s.at >= last.at - 10) ?? all[0];
    const span = last.at - before.at;
    // Ticks are hundredths of a second of processor time.
    const busy = span > 0 ? Math.round((last.ticks - before.ticks) / span) : 0;
    const largest = Math.max(...all.map((s) => s.kib));
    const gone = last.at < lastSeen ? `, gone after ${last.at} s` : "";
    rows.push({
      pid: +pid, name: last.name, alive: last.at === lastSeen,
      text: `${last.name} ${pid}: ${last.state}, ${Math.round(last.kib / 1024)} MiB (at most ${Math.round(largest / 1024)}), ` +
        `${busy}% of a core over its last ${span} s${gone}`,
    });
  }
  return rows;
}

// The lines of the program's log about its page's web process since `since`
// (the log is the run's, kept over its windows; lines start with their UTC time).
function pageLogLines(logDir, since) {
  let files = [];
  try {
    files = fs.readdirSync(logDir).sort().map((f) => path.join(logDir, f));
  } catch {
    return [];
  }
  return files.flatMap((f) => readOr(f).split("\n"))
    .filter((l) => /web process|stopped answering|answers again/.test(l) && !(Date.parse(l.split(" ")[0]) < since));
}

// What the kernel said since `since` (a time in ms) of processes that
// faulted or that it killed for memory; its lines carry seconds since boot.
function kernelLines(since) {
  const log = run("dmesg", []);
  if (log.startsWith("(dmesg failed")) return [];
  const booted = Date.now() - Number(readOr("/proc/uptime").split(" ")[0]) * 1000;
  return log.split("\n").filter((l) => {
    const at = Number(l.match(/^\[\s*([\d.]+)\]/)?.[1]);
    return /segfault|traps:|general protection|oom-kill|Killed process|Out of memory/.test(l) && booted + at * 1000 >= since;
  });
}

const backtraceArgs = ["-batch", "-nx", "-ex", "set pagination off", "-ex", "thread apply all bt 30"];

// Keeps what there is of the window's last moments beside `record` and
// gives it as lines for the failure's message.
export function keepEvidence(record, driver, { logDir, webdriverLog }) {
  const said = [];
  const c = driver?.commands;
  if (c?.sent) {
    const ago = ((Date.now() - c.sent.at) / 1000).toFixed(1);
    const answered = c.answered === c.sent ? "answered" : "never answered";
    said.push(`the page was last sent ${c.sent.name}${c.sent.detail ? ` (${c.sent.detail})` : ""} ${ago} s before, ${answered}`);
  }
  const procs = processSummary(readOr(`${record}.procs`));
  const ended = procs.filter((p) => !p.alive && /^WebKit/.test(p.name));
  for (const p of ended) said.push(`${p.name} ${p.pid} ended while the program ran`);
  if (procs.length) said.push("its processes' last samples:", ...procs.map((p) => `  ${p.text}`));
  let since = 0;
  try {
    since = fs.statSync(`${record}.pid`).mtimeMs;
  } catch {
    // no start recorded: every line
  }
  const logged = pageLogLines(logDir, since);
  said.push(logged.length ? "the program logged:" : "the program logged nothing of its page's web process", ...logged.slice(-5).map((l) => `  ${l}`));

  const kernel = kernelLines(since);
  if (kernel.length) said.push("the kernel said:", ...kernel.slice(-6).map((l) => `  ${l}`));

  const web = procs.find((p) => p.alive && /WebKitWebProces/.test(p.name) && fs.existsSync(`/proc/${p.pid}`));
  if (web) {
    fs.writeFileSync(`${record}.web-backtrace.txt`, run("gdb", [...backtraceArgs, "-p", String(web.pid)]));
    said.push(`the web process ${web.pid} still runs: its threads' backtraces are in ${path.basename(record)}.web-backtrace.txt`);
  }
  const screen = `${record}.screen.png`;
  const shot = run("/usr/bin/python3", [path.join(here, "screen.py"), screen]);
  said.push(fs.existsSync(screen) ? `the screen: ${path.basename(screen)}` : `no picture of the screen ${shot}`);

  const harmless = /GLib-GIO|Gtk-WARNING|libEGL|MESA/;
  const driverSaid = readOr(webdriverLog).split("\n").filter((l) => l.trim() && !harmless.test(l)).slice(-8);
  if (driverSaid.length) said.push("the driver's log ends:", ...driverSaid.map((l) => `  ${l}`));
  return said;
}
