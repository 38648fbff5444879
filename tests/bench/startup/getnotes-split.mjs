#!/usr/bin/env node
// Where a warm `get_notes` of the whole vault spends its time in the page, on a vault opened
// before: the answer as text (the core's listing, its compression, the carrying and the
// inflating), then JSON.parse of it; the same answer read as the stream of its inflated bytes
// without a parse; and the core's own time for each call from its trace (ORVELLE_TRACE lines).
// Each run has a home of its own, so the search index fills from nothing after the start; the
// calls begin once it is mostly done, or with ORVELLE_BENCH_DURING_FILL=1 as soon as the first
// note row shows, while it fills.
//
//   ORVELLE_APP=build/release/orvelle xvfb-run -a -s '-screen 0 1400x1000x24' \
//     node tests/bench/startup/getnotes-split.mjs <vault> [runs]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from '../../e2e/lib/app.mjs';
import { fmt, homeOpening } from '../lib/figures.mjs';

const vault = path.resolve(process.argv[2] ?? '');
const runs = Number(process.argv[3] ?? 5);
if (!fs.existsSync(vault)) throw new Error('usage: getnotes-split.mjs <vault> [runs]');
const trace = path.join(os.tmpdir(), `orvelle-getnotes-trace-${process.pid}.log`);
process.env.ORVELLE_TRACE = '1';
process.env.ORVELLE_BENCH_TRACE = trace;

const home = homeOpening(vault);
const app = await startApp({ home });
const b = app.browser;
const coreTimes = () =>
  (fs.existsSync(trace) ? fs.readFileSync(trace, 'utf8') : '')
    .split('\n')
    .map((line) => line.match(/command get_notes #\d+ end ok ([\d.]+) ms/))
    .filter(Boolean)
    .map((m) => Number(m[1]));
try {
  await b.setTimeout({ script: 300_000 });
  if (process.env.ORVELLE_BENCH_DURING_FILL === '1') {
    await waitFor(() => b.execute(() => document.querySelector('.note-list .note-row') !== null), { timeout: 600_000, interval: 100 });
  } else {
    await waitFor(() => b.execute(() => document.querySelector('.notebook-row') !== null), { timeout: 600_000, interval: 500 });
    await new Promise((r) => setTimeout(r, 15_000));
  }
  const text = [];
  const parse = [];
  const stream = [];
  const core = [];
  for (let run = 0; run < runs; run++) {
    let before = coreTimes().length;
    const r = await b.executeAsync((done) => {
      const start = performance.now();
      window.__ORVELLE_IPC__.postMessage(JSON.stringify({ cmd: 'get_notes', args: { notebookPath: null } })).then((answer) => {
        const arrived = performance.now();
        JSON.parse(answer);
        done({ text: arrived - start, parse: performance.now() - arrived });
      });
    });
    text.push(r.text);
    parse.push(r.parse);
    await waitFor(() => coreTimes().length > before, { timeout: 10_000, interval: 50 });
    core.push(coreTimes().at(-1));
    before = coreTimes().length;
    stream.push(
      await b.executeAsync((done) => {
        const start = performance.now();
        window.__ORVELLE_IPC__.postMessage(JSON.stringify({ cmd: 'get_notes', args: { notebookPath: null } }), true).then(async (answer) => {
          if (typeof answer !== 'string') {
            const reader = answer.getReader();
            while (!(await reader.read()).done);
          }
          done(performance.now() - start);
        });
      }),
    );
    await waitFor(() => coreTimes().length > before, { timeout: 10_000, interval: 50 });
    core.push(coreTimes().at(-1));
  }
  console.log(`vault ${vault}, load ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}, cores ${os.availableParallelism()}`);
  console.log(`get_notes answer as text (listing, compression, carrying, inflating): ${fmt(text)}`);
  console.log(`  then JSON.parse: ${fmt(parse)}`);
  console.log(`get_notes as the inflated stream, read to its end: ${fmt(stream)}`);
  console.log(`the core's listing, from its trace: ${fmt(core)}`);
} finally {
  await app.stop();
  fs.rmSync(home, { recursive: true, force: true });
  fs.rmSync(trace, { force: true });
}
