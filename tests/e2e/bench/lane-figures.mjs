#!/usr/bin/env node
// Wall and processor time of the end-to-end lane, per suite file, not a test. Runs
// run-suites.mjs with the given arguments and samples /proc every 100 ms: each suite file runs
// in a session of its own (run-suites starts it detached), so every process of that session
// (X server, node, driver, application, web processes) is counted against the file named in the
// session leader's command line, if the runner this script started is its parent. A process is
// counted at the last sample it was seen in, so what lived less than a sample is missed. Prints
// one line per file, slowest first, then the totals and each file's slowest tests (from the
// durations the node test runner reports).
//
//   ORVELLE_APP=build/release/orvelle node tests/e2e/bench/lane-figures.mjs [suite files...]
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const here = path.resolve(import.meta.dirname, '..');
const tick = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

// pid -> { session, ticks }; session -> suite name
const seen = new Map();
const sessionFile = new Map();
function stat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = text.slice(text.lastIndexOf(')') + 2).split(' ');
    // fields after the name: state ppid pgrp session ... utime(14) stime(15)
    return { session: Number(f[3]), ticks: Number(f[11]) + Number(f[12]) };
  } catch {
    return null;
  }
}
let round = 0;
function sample() {
  round++;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const pid = Number(entry);
    const s = stat(pid);
    if (!s) continue;
    if (!sessionFile.has(s.session) || (sessionFile.get(s.session) === null && round % 10 === 0)) {
      // A leader caught between its fork and its exec still shows node's command line: a
      // session that names no suite file is looked at again a second later.
      let name = null;
      try {
        // Only the sessions this run's runner started: another lane may run the same files.
        const cmd = fs.readFileSync(`/proc/${s.session}/cmdline`, 'utf8').split('\0');
        const leader = fs.readFileSync(`/proc/${s.session}/stat`, 'utf8');
        const parent = Number(leader.slice(leader.lastIndexOf(')') + 2).split(' ')[1]);
        if (parent === child.pid && cmd.some((a) => a.endsWith('xvfb-run'))) name = cmd.find((a) => a.endsWith('.test.mjs')) ?? null;
      } catch {
        // the leader is gone; decide on a later sample
        continue;
      }
      sessionFile.set(s.session, name && path.basename(name));
    }
    if (sessionFile.get(s.session)) seen.set(pid, s);
  }
}

const started = Date.now();
const load0 = os.loadavg();
const child = spawn(process.execPath, [path.join(here, 'run-suites.mjs'), ...process.argv.slice(2)], {
  cwd: here,
  stdio: ['ignore', 'pipe', 'inherit'],
});
let out = '';
child.stdout.on('data', (d) => {
  out += d;
  process.stdout.write(d);
});
const timer = setInterval(sample, 100);
const code = await new Promise((resolve) => child.on('close', resolve));
clearInterval(timer);
const wall = (Date.now() - started) / 1000;

const cpu = new Map();
for (const { session, ticks } of seen.values()) {
  const name = sessionFile.get(session);
  cpu.set(name, (cpu.get(name) ?? 0) + ticks / tick);
}
const rows = [];
for (const [, name, status, seconds] of out.matchAll(/^=== (\S+) \((passed|FAILED[^,]*)(?:, exit \S+)?, (\d+) s\)$/gm)) {
  rows.push({ name: path.basename(name), status, seconds: Number(seconds), cpu: cpu.get(path.basename(name)) ?? 0 });
}
rows.sort((a, b) => b.seconds - a.seconds);
console.log('\nfile                                          wall s   cpu s');
for (const r of rows) console.log(`${r.name.padEnd(44)} ${String(r.seconds).padStart(7)} ${r.cpu.toFixed(0).padStart(7)}  ${r.status}`);
const cpuTotal = rows.reduce((s, r) => s + r.cpu, 0);
console.log(`total: wall ${wall.toFixed(0)} s, cpu ${cpuTotal.toFixed(0)} s, files ${rows.length}`);
console.log(`nproc ${os.availableParallelism()}, load at start ${load0.map((l) => l.toFixed(1)).join(' ')}, at end ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);

// The slowest tests, from the reporter's "✔ name (1234.5ms)" lines.
const tests = [...out.matchAll(/^\s+[✔✖] (.+?) \(([\d.]+)ms\)$/gm)].map(([, name, ms]) => ({ name, ms: Number(ms) }));
tests.sort((a, b) => b.ms - a.ms);
console.log('\nslowest tests:');
for (const t of tests.slice(0, 25)) console.log(`${(t.ms / 1000).toFixed(1).padStart(7)} s  ${t.name.slice(0, 110)}`);
process.exit(code ?? 1);
