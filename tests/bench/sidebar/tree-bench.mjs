#!/usr/bin/env node
// The sidebar's notebook tree on a large vault in the real window: from starting the application
// to the first note row, to the tree's first notebook row, and to the page answering promptly
// again; the longest stretch the page did not answer after the first note row; the notebook rows
// in the page; the web process's memory; and the time to collapse every notebook, expand them
// again and scroll the tree to its end, each until the next frame.
//
//   ORVELLE_APP=build/release/orvelle xvfb-run -a -s '-screen 0 1400x1000x24' \
//     node tests/bench/sidebar/tree-bench.mjs <vault copy> [runs]
// The application keeps the tree's expanded state in the vault: give it a copy of a generated
// vault, never the original. The run that fills the caches is not counted.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from '../../e2e/lib/app.mjs';
import { fmt, homeOpening, waitForFirstRow, webPss } from '../lib/figures.mjs';

const vault = path.resolve(process.argv[2] ?? '');
const runs = Number(process.argv[3] ?? 3);
if (!fs.existsSync(vault)) throw new Error('usage: tree-bench.mjs <vault copy> [runs]');

// A probe slower than this counts as the page not answering.
const SLOW_PROBE_MS = 250;
// The page is idle once probes have been prompt for this long.
const QUIET_MS = 3000;

// Collapses or expands every notebook, or scrolls the tree to its end, and answers the time
// until two frames later, in ms.
// The driver gives up on a script after 120 s: longer is reported as infinite.
const untilFrame = (b, action) =>
  b
    .executeAsync((what, done) => {
      const start = performance.now();
      const box = document.querySelector('.notebooks-section');
      if (what === 'toggle') box.querySelector('.section-header .icon-button').click();
      else box.scrollTop = box.scrollHeight;
      requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
    }, action)
    .catch(() => Infinity);

async function once(home, counted) {
  const started = Date.now();
  const app = await startApp({ home });
  const b = app.browser;
  const result = {};
  try {
    await b.setTimeout({ script: 600_000 });
    await waitForFirstRow(b, 600_000);
    result.firstRow = Date.now() - started;
    // Probes the page from outside: each probe waits for the page's script to run, so a long
    // task shows as a slow probe.
    let lastSlowEnd = result.firstRow;
    result.longest = 0;
    for (;;) {
      const sent = Date.now();
      const tree = await b.execute(() => document.querySelector('.notebook-row[data-nb-path]') !== null);
      const back = Date.now();
      const took = back - sent;
      if (tree && result.tree === undefined) result.tree = back - started;
      result.longest = Math.max(result.longest, took);
      if (took > SLOW_PROBE_MS) lastSlowEnd = back - started;
      if (result.tree !== undefined && back - started - lastSlowEnd >= QUIET_MS) break;
      if (back - started > 900_000) throw new Error('the page never settled');
      await new Promise((r) => setTimeout(r, 20));
    }
    result.idle = lastSlowEnd;
    console.log(
      `  first note row ${result.firstRow} ms, tree drawn ${result.tree} ms, page answering ` +
        `again ${result.idle} ms; longest probe after the first row ${result.longest} ms`,
    );
    if (!counted) {
      // Let the start-up's background work (the catalogue kept) finish before the next run.
      await new Promise((r) => setTimeout(r, 15_000));
      return result;
    }
    result.rows = await b.execute(() => document.querySelectorAll('.notebook-row').length);
    result.pss = webPss();
    result.collapse = await untilFrame(b, 'toggle');
    result.expand = await untilFrame(b, 'toggle');
    result.scroll = await untilFrame(b, 'scroll');
    // A page still busy with the last of them is let finish before the tree's state is read.
    await waitFor(() => b.execute(() => true).catch(() => false), { timeout: 600_000, interval: 1000 });
    const expanded = await b.execute(
      () => !document.querySelector('.notebooks-section .section-header .icon-button')?.ariaLabel?.startsWith('Expand'),
    );
    if (!expanded) throw new Error('the tree stayed collapsed');
    console.log(
      `  notebook rows in the page ${result.rows}, web process PSS ${result.pss.toFixed(0)} MB; ` +
        `collapse all ${result.collapse.toFixed(0)} ms, expand all ${result.expand.toFixed(0)} ms, ` +
        `scroll to the end ${result.scroll.toFixed(0)} ms`,
    );
    // The expanded state is saved when the page is idle again.
    await new Promise((r) => setTimeout(r, 3000));
    return result;
  } finally {
    await app.stop();
  }
}

console.log(`vault: ${vault}, cores: ${os.cpus().length}, load: ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
const home = homeOpening(vault);
await once(home, false);
const all = [];
for (let run = 0; run < runs; run++) all.push(await once(home, true));
const pick = (key) => all.map((r) => r[key]);
console.log(`launch to first note row: ${fmt(pick('firstRow'))} over ${runs} runs`);
console.log(`launch to the tree drawn: ${fmt(pick('tree'))}`);
console.log(`launch to the page answering again: ${fmt(pick('idle'))}`);
console.log(`longest probe after the first note row: ${fmt(pick('longest'))}`);
console.log(`notebook rows in the page: ${fmt(pick('rows'), '')}`);
console.log(`web process PSS with the tree drawn: ${fmt(pick('pss'), 'MB')}`);
console.log(`collapse all: ${fmt(pick('collapse'))}; expand all: ${fmt(pick('expand'))}; scroll to the end: ${fmt(pick('scroll'))}`);
fs.rmSync(home, { recursive: true, force: true });
console.log(`load after: ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
