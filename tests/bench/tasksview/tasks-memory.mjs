#!/usr/bin/env node
// The core's memory through the tasks view's life at 100,000 notes: after the start-up's
// listings, after the view's first opening, after the whole-vault listings (packed, as the view
// asks, and as records), after a tick in the view, and once the catalogue was kept. Each figure
// is taken after the commands returned and the core handed its freed memory back (a few
// seconds). The vault is given (only the tick writes to it); the home is fresh, so the first
// opening is in a vault never listed for tasks, unless ORVELLE_BENCH_HOME names one kept from a
// run before. ORVELLE_BENCH_SPLIT=1 also prints what each figure is made of, mapping by mapping, and
// ORVELLE_BENCH_SMAPS=<folder> keeps the core's smaps of each step there.
//
//   ORVELLE_APP=build/release/orvelle xvfb-run -a -s '-screen 0 1400x1000x24' \
//     node tests/bench/tasksview/tasks-memory.mjs <vault>
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor, freshHome, invoke } from '../../e2e/lib/app.mjs';
import { descendants, pssSplit } from '../lib/figures.mjs';

const vault = path.resolve(process.argv[2] ?? '');
if (!fs.existsSync(path.join(vault, '.orvelle'))) throw new Error('give a vault folder holding .orvelle');
const keptHome = process.env.ORVELLE_BENCH_HOME;
const home = keptHome ?? freshHome();
if (keptHome) for (const sub of ['config', 'cache', 'data']) fs.mkdirSync(path.join(home, sub), { recursive: true });
const settings = path.join(home, 'config', 'orvelle');
fs.mkdirSync(settings, { recursive: true, mode: 0o700 });
fs.writeFileSync(path.join(settings, 'config.json'), JSON.stringify({ vaults: [{ path: vault, name: 'bench' }], active_vault: vault }));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const memory = (label) => {
  for (const pid of descendants(process.pid)) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('orvelle')) continue;
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kb = (key) => Number(rollup.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0) / 1024;
      console.log(`${label}: PSS ${kb('Pss').toFixed(0)} MB (anonymous ${kb('Pss_Anon').toFixed(0)}, files ${kb('Pss_File').toFixed(0)})`);
      if (process.env.ORVELLE_BENCH_SPLIT) console.log(`  ${pssSplit(pid)}`);
      if (process.env.ORVELLE_BENCH_SMAPS) fs.writeFileSync(path.join(process.env.ORVELLE_BENCH_SMAPS, `${label.replaceAll(' ', '-')}.smaps`), fs.readFileSync(`/proc/${pid}/smaps`));
    } catch {
      // gone meanwhile
    }
  }
};

const app = await startApp({ home });
const b = app.browser;
try {
  await b.setTimeout({ script: 300_000 });
  await waitFor(() => b.execute(() => !!document.querySelector('.note-row')), { timeout: 120_000 });
  await sleep(Number(process.env.ORVELLE_BENCH_FIRST_WAIT ?? 3) * 1000);
  memory('after the start-up');
  const first = await b.executeAsync((done) => {
    const start = performance.now();
    document.querySelector('.sidebar-nav .nav-item[data-view="tasks"]').click();
    let painted = null;
    const check = () => {
      if (painted === null && document.querySelector('.task-row')) painted = performance.now() - start;
      if (painted !== null && performance.getEntriesByName('tasks:answer').length > 0) done({ painted, current: performance.now() - start });
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
  console.log(`first opening: rows after ${first.painted.toFixed(0)} ms, whole list after ${first.current.toFixed(0)} ms`);
  await sleep(4000);
  memory('after the first opening');
  for (const packed of [true, false]) {
    const started = Date.now();
    const answer = await invoke(b, 'get_tasks', { notePath: null, packed });
    if (!answer.ok) throw new Error(answer.error);
    console.log(`get_tasks ${packed ? 'packed' : 'as records'}: ${Date.now() - started} ms`);
    await sleep(4000);
    memory(`after get_tasks ${packed ? 'packed' : 'as records'}`);
  }
  // One tick in the view: the note is written, listed again alone and indexed again.
  await b.execute(() => document.querySelector('.sidebar-nav .nav-item[data-view="tasks"]').click());
  await waitFor(() => b.execute(() => !!document.querySelector('.task-row .task-check')), { timeout: 60_000 });
  await b.execute(() => document.querySelector('.task-row .task-check').click());
  await sleep(4000);
  memory('after a tick in the view');
  if (process.env.ORVELLE_BENCH_KEEP_WAIT) {
    await sleep(Number(process.env.ORVELLE_BENCH_KEEP_WAIT) * 1000);
    memory('once the catalogue was kept');
  }
  console.log(`load average: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}, cores: ${os.cpus().length}`);
} finally {
  await app.stop();
  if (!keptHome) fs.rmSync(home, { recursive: true, force: true });
}
