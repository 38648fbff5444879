#!/usr/bin/env node
// Where a start-up's time goes up to the first note row, in ms since the core process's start:
// the page's navigation, its script and style fetches, its User Timing marks and its long tasks,
// for each run after a first that fills the caches.
//
//   ORVELLE_APP=build/release/orvelle xvfb-run -a -s '-screen 0 1400x1000x24' \
//     node tests/bench/startup/timeline.mjs <vault> [runs]
import fs from 'node:fs';
import path from 'node:path';
import { APP, startApp } from '../../e2e/lib/app.mjs';
import { descendants, homeOpening, waitForFirstRow } from '../lib/figures.mjs';

const vault = path.resolve(process.argv[2] ?? '');
const runs = Number(process.argv[3] ?? 2);
if (!fs.existsSync(vault)) throw new Error('usage: timeline.mjs <vault> [runs]');
const home = homeOpening(vault);

// The core process's start in ms since the epoch (the kernel's start time of the process).
function coreStartedAt() {
  for (const pid of descendants(process.pid)) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) !== path.resolve(APP)) continue;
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

async function once() {
  const app = await startApp({ home });
  const b = app.browser;
  try {
    await b.execute(() => {
      window.__longTasks = [];
      try {
        new PerformanceObserver((list) => {
          for (const e of list.getEntries()) window.__longTasks.push([e.startTime, e.duration]);
        }).observe({ type: 'longtask', buffered: true });
      } catch {
        // No long task entries in this engine.
      }
    });
    await waitForFirstRow(b, 300_000);
    const exec = coreStartedAt();
    const page = await b.execute(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      return {
        origin: performance.timeOrigin,
        nav: nav
          ? { response: nav.responseEnd, interactive: nav.domInteractive, loaded: nav.loadEventEnd }
          : null,
        resources: performance
          .getEntriesByType('resource')
          .filter((e) => /\.(js|css)$/.test(e.name))
          .map((e) => [e.name.split('/').pop(), e.startTime, e.responseEnd, e.decodedBodySize]),
        marks: performance.getEntriesByType('mark').map((e) => [e.name, e.startTime]),
        long: window.__longTasks,
      };
    });
    const at = (t) => Math.round(page.origin + t - exec);
    const lines = [`page time origin ${at(0)}`];
    if (page.nav) lines.push(`index answered ${at(page.nav.response)}, interactive ${at(page.nav.interactive)}, loaded ${at(page.nav.loaded)}`);
    for (const [name, start, end, size] of page.resources) lines.push(`fetch ${name} ${at(start)}..${at(end)} (${size} B)`);
    for (const [name, t] of page.marks) lines.push(`mark ${name} ${at(t)}`);
    for (const [t, d] of page.long) lines.push(`long task ${at(t)}+${Math.round(d)}`);
    return lines.join('\n');
  } finally {
    await app.stop();
  }
}

await once();
for (let run = 0; run < runs; run++) console.log(`-- run ${run + 1}\n${await once()}`);
fs.rmSync(home, { recursive: true, force: true });
