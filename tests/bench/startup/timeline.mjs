#!/usr/bin/env node
// Where a start-up's time goes, for one or more builds taken in turn run by run on one vault: in
// ms since the core process's start, the page's navigation, its start-up marks up to the frame
// with the first note rows, that frame counted from the navigation too (without the web process's
// start, which varies the most on a busy machine), and the first note opened right then (from the
// press on the first row to its text in the editor). Each build's first launch fills the caches and is not counted.
//
//   xvfb-run -a -s '-screen 0 1400x1000x24' \
//     node tests/bench/startup/timeline.mjs <vault> <runs> <binary>...
// With a single build, each run's figures are printed too.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp } from '../../e2e/lib/app.mjs';
import { descendants, fmt, homeOpening, loadAverage, waitForFirstRow } from '../lib/figures.mjs';

const vault = path.resolve(process.argv[2] ?? '');
const runs = Number(process.argv[3] ?? 3);
const builds = process.argv.slice(4).map((b) => path.resolve(b));
if (!fs.existsSync(vault) || builds.length === 0)
  throw new Error('usage: timeline.mjs <vault> <runs> <binary>...');

// The core process's start in ms since the epoch (the kernel's start time of the process).
function coreStartedAt(binary) {
  for (const pid of descendants(process.pid)) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) !== binary) continue;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const startTicks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
      const uptime = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
      return Date.now() - (uptime - startTicks / 100) * 1000;
    } catch {
      // gone meanwhile
    }
  }
  return Number.NaN;
}

const STEPS = ['page', 'vault-open', 'main-page', 'first-rows-answer', 'first-rows'];

async function once(binary, home) {
  const app = await startApp({ home, binary });
  const b = app.browser;
  try {
    await b.setTimeout({ script: 120_000 });
    await waitForFirstRow(b, 300_000);
    const exec = coreStartedAt(binary);
    // Pressed as soon as the rows are there, as a person who waited for them would.
    const open = await b
      .executeAsync((done) => {
        const row = document.querySelector('.note-list .note-row');
        const start = performance.now();
        row.click();
        const check = () => {
          const editor = document.querySelector('.ProseMirror, .cm-content');
          if (editor && editor.textContent.length > 0)
            requestAnimationFrame(() => done(performance.now() - start));
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      })
      .catch(() => Number.NaN);
    const page = await b.execute(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      return {
        origin: performance.timeOrigin,
        interactive: nav ? nav.domInteractive : null,
        marks: Object.fromEntries(performance.getEntriesByType('mark').map((e) => [e.name, e.startTime])),
      };
    });
    const at = (t) => (typeof t === 'number' ? page.origin + t - exec : Number.NaN);
    const figures = { origin: at(0), interactive: at(page.interactive) };
    for (const step of STEPS) figures[step] = at(page.marks[`start:${step}`]);
    // The web process's start moves every step by as much: this one leaves it out.
    figures['from-navigation'] = figures['first-rows'] - figures.origin;
    figures.open = open;
    return figures;
  } finally {
    await app.stop();
  }
}

console.log(`vault: ${vault}, cores: ${os.cpus().length}, load: ${loadAverage()}`);
const homes = builds.map(() => homeOpening(vault));
const seen = builds.map(() => []);
for (const [i, binary] of builds.entries()) await once(binary, homes[i]);
for (let run = 0; run < runs; run++) {
  for (const [i, binary] of builds.entries()) {
    const figures = await once(binary, homes[i]);
    seen[i].push(figures);
    if (builds.length === 1)
      console.log(`  run ${run + 1}: ${Object.entries(figures).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', ')}`);
  }
}
for (const [i, binary] of builds.entries()) {
  console.log(`== ${binary}`);
  const names = { 'from-navigation': 'first rows after the navigation', open: 'first note opened at the first rows' };
  for (const key of ['origin', 'interactive', ...STEPS, 'from-navigation', 'open']) {
    const xs = seen[i].map((f) => f[key]).filter((x) => !Number.isNaN(x));
    if (xs.length) console.log(`  ${names[key] ?? key}: ${fmt(xs)}`);
  }
}
console.log(`load after: ${loadAverage()}`);
for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
