#!/usr/bin/env node
// What the first note opened right as the first rows show waits on: the time from the click to
// the note drawn, and, relative to the click, the page's script fetches, long tasks, User Timing
// marks and the editor's load measures (`editor:<step>`) in that time, for each run after a first
// that fills the caches.
//
//   ORVELLE_APP=build/release/orvelle xvfb-run -a -s '-screen 0 1400x1000x24' \
//     node tests/bench/startup/firstopen-trace.mjs <vault> [runs]
import path from 'node:path';
import { startApp } from '../../e2e/lib/app.mjs';
import { homeOpening, waitForFirstRow } from '../lib/figures.mjs';

const vault = path.resolve(process.argv[2] ?? '');
const runs = Number(process.argv[3] ?? 2);
const home = homeOpening(vault);

async function once() {
  const app = await startApp({ home });
  const b = app.browser;
  try {
    await b.setTimeout({ script: 120_000 });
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
    return await b.executeAsync((done) => {
      const row = document.querySelector('.note-list .note-row');
      const start = performance.now();
      row.click();
      const check = () => {
        const editor = document.querySelector('.ProseMirror, .cm-content');
        if (!editor || editor.textContent.length === 0) return requestAnimationFrame(check);
        requestAnimationFrame(() => {
          const end = performance.now();
          const rel = (t) => Math.round(t - start);
          const scripts = performance
            .getEntriesByType('resource')
            .filter((e) => e.responseEnd > start - 2000 && /\.(js|css)$/.test(e.name))
            .map((e) => `${e.name.split('/').pop()} fetch ${rel(e.startTime)}..${rel(e.responseEnd)} (${e.decodedBodySize || '?'} B)`);
          const long = window.__longTasks.filter(([t, d]) => t + d > start).map(([t, d]) => `${rel(t)}+${Math.round(d)}`);
          const points = performance.getEntriesByType('mark').filter((e) => e.startTime >= start - 3000).map((e) => `${e.name} ${rel(e.startTime)}`);
          const marks = performance.getEntriesByType('measure').filter((e) => e.startTime >= start - 1).map((e) => `${e.name} ${rel(e.startTime)}+${Math.round(e.duration)}`);
          done({ open: Math.round(end - start), scripts, long, marks, points });
        });
      };
      requestAnimationFrame(check);
    });
  } finally {
    await app.stop();
  }
}

await once();
for (let run = 0; run < runs; run++) console.log(JSON.stringify(await once(), null, 1));
