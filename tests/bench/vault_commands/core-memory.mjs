#!/usr/bin/env node
// The core process's memory after each heavy command in the real application on a given vault:
// the start-up (first rows, then a few seconds), the Tasks view's first opening (by a press on
// the sidebar, as a person opens it), a whole-vault get_notes, get_graph_data, a search, a
// rename of the vault's most linked-to note (and back, so the vault ends as it began) and a
// backup. Each command runs in the page, which keeps only its answer's length; the figures are
// the core's PSS 4 s after the command returned (the heap release a second after it and the
// one 3 s later have run) and 15 s after (the last release of the round has run), and the
// highest PSS sampled from the command's start to then. The home is fresh, so the start is the
// vault's first; the tasks view opens at once after the start-up's figure, while the
// background fill of the first start may still run. The vault is written to by the rename:
// give a copy. The most linked-to note is found by counting wiki links to each title; for a
// vault where one note is linked to by many, append links to a hub note in a copy first.
// ORVELLE_BENCH_SPLIT=1 also prints what each figure is made of, mapping by mapping;
// ORVELLE_BENCH_STEPS=tasks,notes,graph,search,rename,backup runs only those after the start-up;
// ORVELLE_BENCH_TIMELINE=1 prints the PSS each second from a command's start to its last figure.
//
//   ORVELLE_APP=build/release/orvelle xvfb-run -a -s '-screen 0 1400x1000x24' \
//     node tests/bench/vault_commands/core-memory.mjs <vault copy>
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from '../../e2e/lib/app.mjs';
import { descendants, homeOpening, pssSplit } from '../lib/figures.mjs';

const vault = path.resolve(process.argv[2] ?? '');
if (!fs.existsSync(path.join(vault, '.orvelle'))) throw new Error('give a copy of a vault folder holding .orvelle');

// The note most wiki links name, by its title (the file's name without .md).
function mostLinked() {
  const counts = new Map();
  const files = new Map();
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      if (entry.name === '.orvelle') continue;
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name.endsWith('.md')) {
        files.set(entry.name.slice(0, -3), full);
        const seen = new Set();
        for (const m of fs.readFileSync(full, 'utf8').matchAll(/\[\[([^\]|#]+)/g)) seen.add(m[1]);
        for (const title of seen) counts.set(title, (counts.get(title) ?? 0) + 1);
      }
    }
  };
  walk(vault);
  const ranked = [...counts].filter(([title]) => files.has(title)).sort((a, b) => b[1] - a[1]);
  return { title: ranked[0][0], file: files.get(ranked[0][0]), links: ranked[0][1] };
}

const hub = mostLinked();
console.log(`most linked-to note: ${path.relative(vault, hub.file)} (${hub.links} notes link to it)`);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
let core = null;
const findCore = () => {
  for (const pid of descendants(process.pid)) {
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('orvelle')) return pid;
    } catch {
      // gone meanwhile
    }
  }
  return null;
};
const pss = () => {
  const rollup = fs.readFileSync(`/proc/${core}/smaps_rollup`, 'utf8');
  return Number(rollup.match(/^Pss:\s+(\d+) kB/m)[1]) / 1024;
};

// Samples the PSS until stopped; answers the highest.
function sampler() {
  let highest = pss();
  const began = Date.now();
  const line = [];
  let ticks = 0;
  const timer = setInterval(() => {
    const now = pss();
    highest = Math.max(highest, now);
    if (++ticks % 5 === 0) line.push(`${((Date.now() - began) / 1000).toFixed(0)}s ${now.toFixed(0)}`);
  }, 200);
  return () => {
    clearInterval(timer);
    if (process.env.ORVELLE_BENCH_TIMELINE) console.log(`  timeline: ${line.join(', ')}`);
    return Math.max(highest, pss());
  };
}
const steps = process.env.ORVELLE_BENCH_STEPS?.split(',') ?? ['tasks', 'notes', 'graph', 'search', 'rename', 'backup'];

const rows = [];
async function measure(step, label, run) {
  if (!steps.includes(step)) return;
  const stop = sampler();
  const started = Date.now();
  const detail = await run();
  const took = Date.now() - started;
  await sleep(4000);
  const at4 = pss();
  const split4 = process.env.ORVELLE_BENCH_SPLIT ? pssSplit(core) : null;
  await sleep(11_000);
  const at15 = pss();
  const highest = stop();
  rows.push({ label, at4, at15, highest });
  console.log(`${label}: ${took} ms${detail ? ` (${detail})` : ''}; PSS after 4 s ${at4.toFixed(0)} MB, after 15 s ${at15.toFixed(0)} MB, highest ${highest.toFixed(0)} MB`);
  if (split4) console.log(`  at 4 s: ${split4}`);
}

// One command in the page; answers its reply's length and whether it failed.
const call = (b, cmd, args) =>
  b.executeAsync(
    (cmd, args, done) => {
      window.__ORVELLE_IPC__.postMessage(JSON.stringify({ cmd, args })).then((text) => {
        const reply = JSON.parse(text);
        done({ bytes: text.length, err: 'ok' in reply ? null : reply.err, value: typeof reply.ok === 'string' ? reply.ok : null });
      });
    },
    cmd,
    args,
  );
const checked = async (b, cmd, args) => {
  const reply = await call(b, cmd, args);
  if (reply.err) throw new Error(`${cmd}: ${reply.err}`);
  return reply;
};

const home = homeOpening(vault);
console.log(`load average before: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}, cores: ${os.cpus().length}`);
const app = await startApp({ home });
const b = app.browser;
try {
  await b.setTimeout({ script: 600_000 });
  core = findCore();
  const startStop = sampler();
  await waitFor(() => b.execute(() => !!document.querySelector('.note-row')), { timeout: 300_000 });
  await sleep(3000);
  const afterStart = pss();
  const startSplit = process.env.ORVELLE_BENCH_SPLIT ? pssSplit(core) : null;
  // The tasks view is opened while the first start's background work still runs; the other
  // commands come once it settled.
  let settled = NaN;
  if (!steps.includes('tasks')) {
    await sleep(12_000);
    settled = pss();
  }
  const startHighest = startStop();
  console.log(`start-up: PSS 3 s after the first rows ${afterStart.toFixed(0)} MB${Number.isNaN(settled) ? '' : `, after 15 s ${settled.toFixed(0)} MB`}, highest ${startHighest.toFixed(0)} MB`);
  if (startSplit) console.log(`  at 3 s: ${startSplit}`);
  rows.push({ label: 'start-up', at4: afterStart, at15: settled, highest: startHighest });

  await measure('tasks', 'tasks view first opening', async () => {
    const took = await b.executeAsync((done) => {
      const start = performance.now();
      document.querySelector('.sidebar-nav .nav-item[data-view="tasks"]').click();
      let painted = null;
      const check = () => {
        if (painted === null && document.querySelector('.task-row')) painted = performance.now() - start;
        if (painted !== null && performance.getEntriesByName('tasks:answer').length > 0) done({ painted, whole: performance.now() - start });
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    });
    return `rows after ${took.painted.toFixed(0)} ms, whole list after ${took.whole.toFixed(0)} ms`;
  });
  await measure('tasks', 'get_tasks packed', async () => `${(await checked(b, 'get_tasks', { notePath: null, packed: true })).bytes} bytes`);
  await measure('notes', 'get_notes', async () => `${(await checked(b, 'get_notes', { notebookPath: null })).bytes} bytes`);
  await measure('graph', 'get_graph_data', async () => `${(await checked(b, 'get_graph_data', { vaultPath: vault })).bytes} bytes`);
  await measure('search', 'search_notes', async () => `${(await checked(b, 'search_notes', { query: 'project' })).bytes} bytes`);
  let renamed = null;
  await measure('rename', 'rename of the most linked-to note', async () => {
    renamed = (await checked(b, 'rename_note', { vaultPath: vault, path: hub.file, newTitle: `${hub.title} renamed` })).value;
    return `to ${path.basename(renamed)}`;
  });
  await measure('rename', 'rename back', async () => {
    await checked(b, 'rename_note', { vaultPath: vault, path: renamed, newTitle: hub.title });
  });
  await measure('backup', 'create_backup', async () => {
    await b.execute(() => {
      window.__benchBackups = 0;
      const shown = window.__ORVELLE_EVENT__;
      window.__ORVELLE_EVENT__ = (name, payload) => {
        if (name === 'backup-done') window.__benchBackups += 1;
        return shown(name, payload);
      };
    });
    await checked(b, 'create_backup', { vaultPath: vault });
    await waitFor(() => b.execute(() => window.__benchBackups > 0), { timeout: 300_000, interval: 100 });
  });
  const over = rows.filter((r) => r.at4 > 250 || r.at15 > 250);
  console.log(`over 250 MB after a command: ${over.length ? over.map((r) => r.label).join(', ') : 'none'}`);
  console.log(`load average after: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
} finally {
  await app.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
