#!/usr/bin/env node
// Start-up and memory of the real application on generated vaults, not a test: the time from
// the core process's start to the main page showing its first note row (polled through
// WebDriver), then the proportional set size (PSS, /proc/<pid>/smaps_rollup) of the core and of
// WebKit's web process with the list loaded, and again once the first index fill has ended (a
// search answers only then). Each run starts with a fresh home, so every fill is a first one.
//
//   ORVELLE_APP=build/release/orvelle ORVELLE_GEN=build/release/tests/bench/generator/orvelle-gen-vault \
//     xvfb-run -a -s '-screen 0 1400x1000x24' node tests/e2e/bench/first-notes.mjs [sizes] [runs]
//
// `sizes` is a comma-separated list of note counts (default "10000,100000"); vaults are the
// bridge bench's, generated once under the temporary folder (ORVELLE_BENCH_VAULTS overrides it).
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { APP, startApp, waitFor, freshHome, invoke } from "../lib/app.mjs";

const sizes = (process.argv[2] ?? "10000,100000").split(",").map(Number);
const runs = Number(process.argv[3] ?? 3);
const vaultRoot = process.env.ORVELLE_BENCH_VAULTS ?? os.tmpdir();
const ticksPerSecond = Number(
  execFileSync("getconf", ["CLK_TCK"]).toString().trim(),
);

function vaultFor(notes) {
  const vault = path.join(vaultRoot, `orvelle-bridge-bench-${notes}`);
  if (!fs.existsSync(path.join(vault, ".orvelle"))) {
    if (!process.env.ORVELLE_GEN)
      throw new Error("set ORVELLE_GEN to the orvelle-gen-vault tool");
    fs.rmSync(vault, { recursive: true, force: true });
    execFileSync(
      process.env.ORVELLE_GEN,
      ["--notes", String(notes), "--seed", "1", "--out", vault],
      { stdio: "inherit" },
    );
  }
  if (!fs.existsSync(path.join(vault, ".orvelle", "config.json")))
    fs.writeFileSync(path.join(vault, ".orvelle", "config.json"), "{}");
  return vault;
}

// Processes whose environment carries this run's home: the core and WebKit's helpers.
function processesOf(home) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (
        !fs
          .readFileSync(`/proc/${entry}/environ`, "utf8")
          .split("\0")
          .includes(`HOME=${home}`)
      )
        continue;
      found.push({
        pid: Number(entry),
        exe: fs.readlinkSync(`/proc/${entry}/exe`),
        comm: fs.readFileSync(`/proc/${entry}/comm`, "utf8").trim(),
      });
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

const pssMb = (pid) =>
  Number(
    fs
      .readFileSync(`/proc/${pid}/smaps_rollup`, "utf8")
      .match(/^Pss:\s+(\d+) kB/m)[1],
  ) / 1024;
// Seconds since boot, the clock of a process's start time.
const uptime = () =>
  Number(fs.readFileSync("/proc/uptime", "utf8").split(" ")[0]);
const startedAt = (pid) =>
  Number(
    fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[19],
  ) / ticksPerSecond;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs, unit, digits = 0) =>
  `median ${median(xs).toFixed(digits)} ${unit} (min ${Math.min(...xs).toFixed(digits)}, max ${Math.max(...xs).toFixed(digits)})`;

async function once(vault) {
  const home = freshHome();
  const settings = path.join(home, "config", "orvelle");
  fs.mkdirSync(settings, { recursive: true, mode: 0o700 });
  fs.writeFileSync(
    path.join(settings, "config.json"),
    JSON.stringify({
      vaults: [{ path: vault, name: "bench" }],
      active_vault: vault,
    }),
  );
  const spawned = uptime();
  const app = await startApp({ home });
  try {
    const { browser } = app;
    await browser.setTimeout({ script: 900_000 });
    await waitFor(
      () =>
        browser.execute(() => !!document.querySelector(".note-list .note-row")),
      { timeout: 120_000, interval: 10 },
    );
    const shownAt = uptime();
    const binary = fs.realpathSync(APP);
    const procs = processesOf(home);
    const core = procs.find((p) => p.exe === binary);
    const web = procs.find((p) => p.comm.startsWith("WebKitWebProces"));
    const startMs = (shownAt - startedAt(core.pid)) * 1000;
    await sleep(2000);
    const listed = { core: pssMb(core.pid), web: pssMb(web.pid) };
    const searched = await invoke(browser, "search_notes", {
      query: "project",
      limit: null,
      offset: null,
    });
    if (!searched.ok) throw new Error(searched.err);
    const filled = { core: pssMb(core.pid), web: pssMb(web.pid) };
    if (process.env.BENCH_DEBUG)
      console.log({
        startMs,
        wallMs: (shownAt - spawned) * 1000,
        core: core.pid,
      });
    return { startMs, listed, filled };
  } finally {
    await app.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

console.log(
  `cores: ${os.cpus().length}, load average: ${os.loadavg()[0].toFixed(1)}, app: ${APP}`,
);
for (const notes of sizes) {
  const vault = vaultFor(notes);
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await once(vault));
  console.log(
    `${notes} notes: process start to the first note row ${fmt(
      results.map((r) => r.startMs),
      "ms",
    )}`,
  );
  console.log(
    `  list loaded: core PSS ${fmt(
      results.map((r) => r.listed.core),
      "MB",
    )}, web process PSS ${fmt(
      results.map((r) => r.listed.web),
      "MB",
    )}`,
  );
  console.log(
    `  first index fill ended: core PSS ${fmt(
      results.map((r) => r.filled.core),
      "MB",
    )}, web process PSS ${fmt(
      results.map((r) => r.filled.web),
      "MB",
    )}`,
  );
}
