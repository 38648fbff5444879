#!/usr/bin/env node
// Frame times while a person scrolls the note list of a generated vault in the real window: by
// the mouse wheel over the list, then by Page Down and Arrow Down on a focused row, then back up
// by the wheel. Frames are counted in the page by requestAnimationFrame; a frame counts when the
// list's scroll position moved since the frame before, so the pauses between input events stay
// out. The idle frame of this display and a plain static box scrolled the same way are printed
// as the floor. Also the tasks view is scrolled by the wheel when the vault holds tasks.
//
//   ORVELLE_APP=build/release/orvelle ORVELLE_GEN=build/release/tests/bench/generator/orvelle-gen-vault \
//     xvfb-run -a -s '-screen 0 1400x1000x24' node tests/bench/scroll/scroll-bench.mjs [notes] [wheel-steps]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

// Processor time of this run's own processes (the driver, the app and its web process): frame
// lengths on a loaded machine say more about the other work than about the page.
function ownCpuMs() {
  const table = execFileSync('ps', ['-eo', 'pid=,ppid=']).toString().trim().split('\n').map((line) => line.trim().split(/\s+/).map(Number));
  const mine = new Set([process.pid]);
  for (let changed = true; changed; ) {
    changed = false;
    for (const [pid, parent] of table) if (mine.has(parent) && !mine.has(pid)) (mine.add(pid), (changed = true));
  }
  mine.delete(process.pid);
  let ticks = 0;
  for (const pid of mine) {
    try {
      const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // The process ended.
    }
  }
  return (ticks * 1000) / 100;
}
import { startApp, waitFor } from '../../e2e/lib/app.mjs';

const notes = Number(process.argv[2] ?? 10000);
const steps = Number(process.argv[3] ?? 300);
const generator = process.env.ORVELLE_GEN;
if (!generator) throw new Error('set ORVELLE_GEN to the orvelle-gen-vault tool');

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pane-scroll-'));
for (const sub of ['config', 'cache', 'data']) fs.mkdirSync(path.join(home, sub), { recursive: true });
const vault = path.join(home, 'bench-vault');
execFileSync(generator, ['--notes', String(notes), '--seed', '1', '--task-percent', '33', '--out', vault], { stdio: 'inherit' });
fs.mkdirSync(path.join(vault, '.orvelle'), { recursive: true });
if (!fs.existsSync(path.join(vault, '.orvelle', 'config.json'))) fs.writeFileSync(path.join(vault, '.orvelle', 'config.json'), '{}');
const settings = path.join(home, 'config', 'orvelle');
fs.mkdirSync(settings, { recursive: true, mode: 0o700 });
fs.writeFileSync(path.join(settings, 'config.json'), JSON.stringify({ vaults: [{ path: vault, name: 'bench' }], active_vault: vault }));

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] ?? NaN;
function report(name, result, cpu) {
  const frames = [...result.frames].sort((a, b) => a - b);
  console.log(
    `${name}: ${frames.length} frames that scrolled, p50 ${pct(frames, 0.5).toFixed(1)} ms, p95 ${pct(frames, 0.95).toFixed(1)} ms, ` +
      `max ${(frames.at(-1) ?? NaN).toFixed(1)} ms, ${frames.filter((ms) => ms > 25).length} over 25 ms; ` +
      `moved ${result.moved.toFixed(0)} px, ${result.drawn} rows in the page; ` +
      `processor time ${(cpu / Math.max(1, frames.length)).toFixed(0)} ms per frame that scrolled`,
  );
}

// Starts the frame recorder on a scrolling box; `stopRecorder` hands back what it saw.
let cpuAtStart = 0;
const startRecorder = (selector) =>
  (cpuAtStart = ownCpuMs()) &&
  b.execute((selector) => {
    const box = document.querySelector(selector);
    const state = { frames: [], last: 0, top: box.scrollTop, first: box.scrollTop, running: true };
    window.__scrollBench = state;
    const step = (now) => {
      if (!state.running) return;
      const top = box.scrollTop;
      if (state.last !== 0 && top !== state.top) state.frames.push(now - state.last);
      state.last = now;
      state.top = top;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }, selector);
const stopRecorder = (selector, rowSelector) =>
  b.execute(
    (selector, rowSelector) => {
      const state = window.__scrollBench;
      state.running = false;
      const box = document.querySelector(selector);
      return { frames: state.frames, moved: Math.abs(box.scrollTop - state.first), drawn: document.querySelectorAll(rowSelector).length };
    },
    selector,
    rowSelector,
  );

async function wheel(selector, deltaY, count) {
  const box = await b.$(selector);
  const where = await box.getLocation();
  const size = await box.getSize();
  const x = Math.round(where.x + size.width / 2);
  const y = Math.round(where.y + size.height / 2);
  // One tick per action: the driver folds the ticks of one chain into one.
  for (let i = 0; i < count; i++) await b.action('wheel').scroll({ x, y, deltaX: 0, deltaY, origin: 'viewport' }).perform();
}

async function keys(key, count) {
  for (let i = 0; i < count; i++) await b.keys([key]);
}

const app = await startApp({ home });
const b = app.browser;
await b.setTimeout({ script: 600_000 });
try {
  const list = '.notelist-content';
  await waitFor(
    () => b.execute((n, list) => document.querySelectorAll('.note-list .note-row').length > 0 && document.querySelector(list)?.scrollHeight > n * 30, notes, list),
    { timeout: 300_000, interval: 200 },
  );
  // Start-up work (the index fill) settles before the figures are taken.
  await new Promise((r) => setTimeout(r, 5000));
  console.log(`notes: ${notes}, cores: ${os.cpus().length}, load average: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
  const idle = await b.execute(
    () =>
      new Promise((resolve) => {
        const frames = [];
        let last = 0;
        const step = (now) => {
          if (last !== 0) frames.push(now - last);
          last = now;
          if (frames.length === 120) resolve(frames.sort((a, c) => a - c));
          else requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
  );
  console.log(`idle frames: p50 ${pct(idle, 0.5).toFixed(1)} ms, p95 ${pct(idle, 0.95).toFixed(1)} ms`);

  // The renderer's floor: a static box of plain rows the size of the list, over it, scrolled the
  // same way. What the list costs above this is the rows' own work.
  await b.execute((list, notes) => {
    const over = document.querySelector(list).getBoundingClientRect();
    const box = document.createElement('div');
    box.id = 'plain-box';
    Object.assign(box.style, {
      position: 'fixed', left: `${over.left}px`, top: `${over.top}px`, width: `${over.width}px`, height: `${over.height}px`,
      overflowY: 'auto', zIndex: '1000', background: 'var(--bg-primary)', font: '13px sans-serif',
    });
    const rows = [];
    for (let i = 0; i < notes; i++) rows.push(`<div style="height:62px;box-sizing:border-box;padding:10px 18px"><b>Note ${i}</b><div>A line of preview text for row ${i}</div></div>`);
    box.innerHTML = rows.join('');
    document.body.append(box);
  }, list, notes);
  await startRecorder('#plain-box');
  await wheel('#plain-box', 240, steps);
  report(`plain static box, wheel down (${steps} ticks of 240 px)`, await stopRecorder('#plain-box', '#plain-box > div'), ownCpuMs() - cpuAtStart);
  await b.execute(() => document.getElementById('plain-box').remove());

  await startRecorder(list);
  await wheel(list, 240, steps);
  report(`note list, wheel down (${steps} ticks of 240 px)`, await stopRecorder(list, '.note-row'), ownCpuMs() - cpuAtStart);

  // Keys go to a focused row; Page Down and Arrow Down scroll the list around it.
  await b.execute(() => document.querySelector('.note-list .note-row')?.focus());
  await startRecorder(list);
  await keys('\uE00F', Math.ceil(steps / 3));
  await keys('\uE015', Math.ceil(steps / 3));
  report(`note list, Page Down then Arrow Down (${Math.ceil(steps / 3)} presses each)`, await stopRecorder(list, '.note-row'), ownCpuMs() - cpuAtStart);

  await startRecorder(list);
  await wheel(list, -240, steps);
  report(`note list, wheel up (${steps} ticks of 240 px)`, await stopRecorder(list, '.note-row'), ownCpuMs() - cpuAtStart);

  await b.execute(() => document.querySelector('.sidebar-nav .nav-item[data-view="tasks"]').click());
  const tasks = '.task-scroller';
  // The generated vault holds tasks in a third of its notes.
  await waitFor(() => b.execute(() => !!document.querySelector('.task-row')), { timeout: 300_000, interval: 200 });
  {
    await startRecorder(tasks);
    await wheel(tasks, 240, steps);
    report(`tasks view, wheel down (${steps} ticks of 240 px)`, await stopRecorder(tasks, '.task-row'), ownCpuMs() - cpuAtStart);
  }
  console.log(`load average after: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
} finally {
  await app.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
