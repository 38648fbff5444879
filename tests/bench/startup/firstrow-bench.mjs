#!/usr/bin/env node
// Start-up of the real window on a vault opened before: the time from starting the application to
// the first note row on the screen (from the bench's own start, which counts the driver's
// start and its session, and from the core process's start to the row seen by the polling and
// to the frame the page drew it in), the web process's memory with the list loaded and after five
// full list refreshes, the time to open the first note after the first row and to open a note once
// the start-up has settled, and `get_notes` for the whole vault in the page, warm. With
// ORVELLE_TRACE=1 the core's and the page's trace lines go to the file named by
// ORVELLE_BENCH_TRACE.
//
//   ORVELLE_APP=build/release/orvelle xvfb-run -a -s '-screen 0 1400x1000x24' \
//     node tests/bench/startup/firstrow-bench.mjs <vault> [runs] [refreshes]
// The vault is made once with orvelle-gen-vault and reused; the bench never changes a note of it
// but adds and removes files named bench-refresh-*.md.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { APP, startApp, waitFor } from '../../e2e/lib/app.mjs';
import { descendants, fmt, homeOpening, refreshWithNewNote, waitForFirstRow, webPss } from '../lib/figures.mjs';

const vault = path.resolve(process.argv[2] ?? '');
const runs = Number(process.argv[3] ?? 3);
const refreshCount = Number(process.argv[4] ?? 5);
if (!fs.existsSync(vault)) throw new Error('usage: firstrow-bench.mjs <vault> [runs] [refreshes]');

// Processor seconds (user + system) of the core and of the web process so far: steadier than
// wall time on a loaded machine.
function cpuSeconds() {
  const tick = 100; // USER_HZ
  const out = { core: NaN, web: NaN };
  for (const pid of descendants(process.pid)) {
    let comm = '';
    let stat = '';
    let exe = '';
    try {
      comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      exe = fs.readlinkSync(`/proc/${pid}/exe`);
    } catch {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const seconds = (Number(fields[11]) + Number(fields[12])) / tick;
    if (comm === 'WebKitWebProces') out.web = seconds;
    else if (exe === path.resolve(APP)) out.core = seconds;
  }
  return out;
}

// From the press on the list's row `index` to the note's title and text in the editor. The driver
// gives up on a script after 120 s: a note that takes longer is reported as NaN.
function openRow(b, index) {
  return b
    .executeAsync((i, done) => {
      const row = document.querySelectorAll('.note-list .note-row')[i];
      if (!row) return done(Number.NaN);
      const start = performance.now();
      row.click();
      const title = row.querySelector('.note-title, .note-row-title')?.textContent.trim();
      const check = () => {
        const editor = document.querySelector('.ProseMirror, .cm-content');
        if (editor && editor.textContent.length > 0 && (!title || document.body.innerText.includes(title)))
          requestAnimationFrame(() => done(performance.now() - start));
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    }, index)
    .catch(() => Number.NaN);
}

// When the core process was started, in ms since the epoch: the kernel's start time of the
// process, which is the executable's launch, not the driver's.
function coreStartedAt() {
  const tick = 100; // USER_HZ
  for (const pid of descendants(process.pid)) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) !== path.resolve(APP)) continue;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const startTicks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
      const uptime = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
      return Date.now() - (uptime - startTicks / tick) * 1000;
    } catch {
      // gone meanwhile
    }
  }
  return Number.NaN;
}

// The frame the first rows were drawn in, from the page's own mark (`start:first-rows`), in ms
// since the epoch; NaN for a build without the mark (the driver hands NaN back as null).
async function firstRowsDrawnAt(b) {
  const at = await b.execute(() => {
    const mark = performance.getEntriesByName('start:first-rows')[0];
    return mark ? performance.timeOrigin + mark.startTime : null;
  });
  return typeof at === 'number' ? at : Number.NaN;
}

async function once(home, withExtras) {
  const started = Date.now();
  const app = await startApp({ home });
  const b = app.browser;
  const result = {};
  try {
    await b.setTimeout({ script: 300_000 });
    await waitForFirstRow(b, 300_000);
    const seen = Date.now();
    result.firstRow = seen - started;
    result.cpu = cpuSeconds();
    const exec = coreStartedAt();
    result.execSeen = seen - exec;
    result.execDrawn = (await firstRowsDrawnAt(b)) - exec;
    console.log(
      `  launch to first note row: ${result.firstRow} ms (the process's start to the row seen ` +
        `${result.execSeen.toFixed(0)} ms, drawn ${result.execDrawn.toFixed(0)} ms); processor ` +
        `seconds by then: core ${result.cpu.core.toFixed(2)}, web process ${result.cpu.web.toFixed(2)}`,
    );
    if (!withExtras) {
      // The run that fills the caches lets the start-up finish (the sidebar drawn after the list,
      // the catalogue kept) before the application is stopped, or the next run finds it cold.
      await waitFor(() => b.execute(() => document.querySelector('.notebook-row') !== null), {
        timeout: 600_000,
        interval: 500,
      });
      await new Promise((r) => setTimeout(r, 15_000));
      return result;
    }
    // The first note, opened while the rest of the start-up runs.
    result.open = await openRow(b, 0);
    console.log(`  first note opened after the first row: ${Number.isNaN(result.open) ? 'not within 120 s' : `${result.open.toFixed(0)} ms`}`);
    // Let the rest of the start-up settle before the memory is read.
    await new Promise((r) => setTimeout(r, 3000));
    result.pssLoaded = webPss();
    // Notes opened once the start-up has settled, one after another from the list.
    result.opens = [];
    for (let i = 1; i <= 6; i++) result.opens.push(await openRow(b, i));
    for (let i = 0; i < refreshCount; i++) {
      await refreshWithNewNote(b, vault, i);
      await new Promise((r) => setTimeout(r, 1500));
    }
    await new Promise((r) => setTimeout(r, 3000));
    result.pssRefreshed = webPss();
    // The engine collects the lists the refreshes replaced a few seconds later, at a time of its
    // own: a second figure after that tells a lift that goes from memory that stays.
    await new Promise((r) => setTimeout(r, 5000));
    result.pssLater = webPss();
    result.getNotes = [];
    for (let i = 0; i < 3; i++) {
      result.getNotes.push(
        await b.executeAsync((done) => {
          const start = performance.now();
          window.__ORVELLE_IPC__
            .postMessage(JSON.stringify({ cmd: 'get_notes', args: { notebookPath: null } }))
            .then((answer) => {
              const parsed = typeof answer === 'string' ? JSON.parse(answer) : answer;
              done(parsed ? performance.now() - start : -1);
            });
        }),
      );
    }
    return result;
  } finally {
    await app.stop();
    for (const file of fs.readdirSync(vault)) {
      if (file.startsWith('bench-refresh-')) fs.rmSync(path.join(vault, file), { force: true });
    }
  }
}

console.log(`vault: ${vault}, cores: ${os.cpus().length}, load: ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
// One home for every run: the vault was opened before, its caches are there from the first run,
// which is not counted.
const home = homeOpening(vault);
const first = [];
const execSeen = [];
const execDrawn = [];
const webCpu = [];
const coreCpu = [];
let extras = null;
await once(home, false);
for (let run = 0; run < runs; run++) {
  const r = await once(home, run === runs - 1);
  first.push(r.firstRow);
  execSeen.push(r.execSeen);
  execDrawn.push(r.execDrawn);
  webCpu.push(r.cpu.web);
  coreCpu.push(r.cpu.core);
  if (r.open !== undefined) extras = r;
}
console.log(`launch to first note row: ${fmt(first)} over ${runs} runs`);
console.log(`the process's start to the first row seen: ${fmt(execSeen)}; drawn: ${fmt(execDrawn)}`);
console.log(`processor seconds to the first row: core ${fmt(coreCpu, 's', 2)}, web process ${fmt(webCpu, 's', 2)}`);
console.log(
  `web process PSS, list loaded: ${extras.pssLoaded.toFixed(0)} MB; after ${refreshCount} refreshes: ` +
    `${extras.pssRefreshed.toFixed(0)} MB, 5 s later ${extras.pssLater.toFixed(0)} MB`,
);
console.log(`a note opened once the start-up settled (six in turn): ${fmt(extras.opens)}`);
console.log(`get_notes (whole vault) in the page, warm, parsed: ${fmt(extras.getNotes)}`);
fs.rmSync(home, { recursive: true, force: true });
console.log(`load after: ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
