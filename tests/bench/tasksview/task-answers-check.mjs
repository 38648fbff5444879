#!/usr/bin/env node
// The task listings of two or more builds, byte for byte, at a vault's first start (a fresh home,
// so no kept catalogue or task file): the SHA-256 of get_tasks for the whole vault (items and
// packed) and of the first screen in both sorts, with a task ticked from outside during the
// start-up, then at the Tasks view's first opening 3 s after the first rows, and again after a
// task ticked and a note with tasks added from outside. Every build runs on the same vault folder
// (a note without dates shows its file's times, which a copy does not keep); the changes are
// undone after each build's pass.
//
//   xvfb-run -a -s '-screen 0 1400x1000x24' node tests/bench/tasksview/task-answers-check.mjs \
//     <vault> <build> <other build>...
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from '../../e2e/lib/app.mjs';
import { homeOpening, reportSameAnswers, vaultNotesWhere } from '../lib/figures.mjs';

const vault = path.resolve(process.argv[2] ?? '');
const builds = process.argv.slice(3).map((b) => path.resolve(b));
if (!fs.existsSync(vault) || builds.length < 2) {
  throw new Error('usage: task-answers-check.mjs <vault> <build> <other build>...');
}

const [atStart, later] = vaultNotesWhere(vault, 2, (text) => /^\s*[-*] \[ \] /m.test(text));
const originals = new Map([atStart, later].map((f) => [f, fs.readFileSync(f)]));
const added = path.join(vault, 'Tasks added from outside.md');
const tick = (file) => fs.writeFileSync(file, fs.readFileSync(file, 'utf8').replace(/^(\s*[-*]) \[ \] /m, '$1 [x] '));

function undo() {
  for (const [file, text] of originals) fs.writeFileSync(file, text);
  fs.rmSync(added, { force: true });
}

async function digests(b) {
  return b.executeAsync((done) => {
    const calls = [
      ['items', { notePath: null }],
      ['packed', { notePath: null, packed: true }],
      ['first screen by due', { notePath: null, packed: true, first: { rows: 200, sort: 'due', hideDone: true, flagged: false } }],
      ['first screen by priority', { notePath: null, packed: true, first: { rows: 200, sort: 'priority', hideDone: false, flagged: true } }],
    ];
    const hex = (buffer) => [...new Uint8Array(buffer)].map((x) => x.toString(16).padStart(2, '0')).join('');
    // One after another, as the view asks, so each listing meets what the one before left.
    (async () => {
      const out = [];
      for (const [name, args] of calls) {
        const text = await window.__ORVELLE_IPC__.postMessage(JSON.stringify({ cmd: 'get_tasks', args }));
        const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
        out.push(`${name} ${text.length} chars ${hex(digest)}`);
      }
      return out;
    })().then(done, (e) => done([`failed: ${e}`]));
  });
}

async function pass(binary) {
  const home = homeOpening(vault);
  const app = await startApp({ home, binary });
  const b = app.browser;
  const out = {};
  try {
    await b.setTimeout({ script: 300_000 });
    // While the page and the core start, and the fill reads the vault.
    tick(atStart);
    await waitFor(() => b.execute(() => !!document.querySelector('.note-row')), { timeout: 300_000, interval: 100 });
    await new Promise((r) => setTimeout(r, 3000));
    await b.execute(() => document.querySelector('.sidebar-nav .nav-item[data-view="tasks"]').click());
    await waitFor(() => b.execute(() => performance.getEntriesByName('tasks:answer').length > 0), { timeout: 300_000 });
    out['first opening, a task ticked during the start-up'] = await digests(b);
    tick(later);
    fs.writeFileSync(added, '# Added\n\n- [ ] added from outside due:2000-01-01\n- [x] done from outside\n');
    // The watcher hears of both; the answers are taken once the page's own listings are done.
    await new Promise((r) => setTimeout(r, 4000));
    out['a task ticked and a note added from outside'] = await digests(b);
  } finally {
    await app.stop();
    fs.rmSync(home, { recursive: true, force: true });
    undo();
  }
  return out;
}

console.log(`vault ${vault}, load ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
const results = [];
for (const binary of builds) results.push(await pass(binary));
reportSameAnswers(builds, results);
