#!/usr/bin/env node
// The tasks view's first paint in the real window on a generated vault: the time from the press
// on the sidebar's Tasks entry to the first frame that shows task rows, with the number of tasks
// listed. Times are taken inside the page; the view is left and entered again for each run. The
// vault keeps a third of the generator's task blocks, about two tasks a note, unless a share in
// percent is given. The view's own measures (`tasks:<step>`, see
// webui/src/lib/components/tasks/loadMarks.ts) split the time after the answer arrived. The
// first opening after the start is reported apart from the openings after it, which may draw the
// rows the view kept; "current" is when the whole-vault answer of that opening was in. Each
// opening waits until the note list has settled, so no other listing shares the bridge with it.
// ORVELLE_BENCH_RELAUNCH=1 measures the second start on the vault (see below);
// ORVELLE_BENCH_FIRST_WAIT=<seconds> waits that much longer before the first opening (behind the
// first note listing the core makes the task records of a vault never listed for tasks, on
// cores the search index's first fill also wants). With
// ORVELLE_BENCH_FIRST_ONLY=1 stops after the openings, for runs that alternate builds. With
// ORVELLE_BENCH_SHOTS=<name> the list and the calendar are saved at the end, light and dark, as
// build/screenshots/<name>-{list,calendar}-{light,dark}.png. The core's memory is printed last.
//
//   ORVELLE_APP=build/release/orvelle ORVELLE_GEN=build/release/tests/bench/generator/orvelle-gen-vault \
//     xvfb-run -a -s '-screen 0 1400x1000x24' node tests/bench/tasksview/tasksview-bench.mjs [notes] [runs] [task-percent]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startApp, waitFor, freshHome, invoke } from '../../e2e/lib/app.mjs';
import { screenshot } from '../../e2e/lib/ui.mjs';
import { descendants } from '../lib/figures.mjs';

const notes = Number(process.argv[2] ?? 10000);
const runs = Number(process.argv[3] ?? 5);
const taskPercent = Number(process.argv[4] ?? 33);
const generator = process.env.ORVELLE_GEN;
if (!generator) throw new Error('set ORVELLE_GEN to the orvelle-gen-vault tool');

const home = freshHome();
const vault = path.join(home, 'bench-vault');
execFileSync(generator, ['--notes', String(notes), '--seed', '1', '--task-percent', String(taskPercent), '--out', vault], {
  stdio: 'inherit',
});
fs.mkdirSync(path.join(vault, '.orvelle'), { recursive: true });
if (!fs.existsSync(path.join(vault, '.orvelle', 'config.json'))) fs.writeFileSync(path.join(vault, '.orvelle', 'config.json'), '{}');
const settings = path.join(home, 'config', 'orvelle');
fs.mkdirSync(settings, { recursive: true, mode: 0o700 });
fs.writeFileSync(path.join(settings, 'config.json'), JSON.stringify({ vaults: [{ path: vault, name: 'bench' }], active_vault: vault }));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// With ORVELLE_BENCH_RELAUNCH=1 the measured start is the second: a first one lists the tasks and
// stays long enough for the note catalogue to be kept (half a minute after its last write), so
// the first opening is the one after a start, as a person opens it most days.
if (process.env.ORVELLE_BENCH_RELAUNCH === '1') {
  const warm = await startApp({ home });
  try {
    await waitFor(() => warm.browser.execute(() => !!document.querySelector('.sidebar-nav .nav-item[data-view="tasks"]')), { timeout: 120_000 });
    // Notes written in the last two seconds are not kept (their stamps could still change): the
    // vault was just made, so the tasks are listed once the list is in and the notes have settled.
    await waitFor(() => warm.browser.execute(() => !!document.querySelector('.note-row')), { timeout: 120_000 });
    await new Promise((resolve) => setTimeout(resolve, 3000));
    await warm.browser.execute(() => document.querySelector('.sidebar-nav .nav-item[data-view="tasks"]').click());
    await waitFor(() => warm.browser.execute(() => performance.getEntriesByName('tasks:answer').length > 0), { timeout: 300_000 });
    await new Promise((resolve) => setTimeout(resolve, 40_000));
  } finally {
    await warm.stop();
  }
}

const app = await startApp({ home });
const b = app.browser;
try {
  await b.setTimeout({ script: 300_000 });
  const settle = async () => {
    await waitFor(() => b.execute(() => !!document.querySelector('.note-row')), { timeout: 120_000 });
    await new Promise((resolve) => setTimeout(resolve, 3000));
  };
  await waitFor(() => b.execute(() => !!document.querySelector('.sidebar-nav .nav-item[data-view="tasks"]')), { timeout: 120_000 });
  await settle();
  await new Promise((resolve) => setTimeout(resolve, Number(process.env.ORVELLE_BENCH_FIRST_WAIT ?? 0) * 1000));
  const times = [];
  const current = [];
  const steps = new Map();
  let listed = 0;
  for (let run = 0; run < runs; run++) {
    const result = await b.executeAsync((done) => {
      const start = performance.now();
      document.querySelector('.sidebar-nav .nav-item[data-view="tasks"]').click();
      let painted = null;
      const check = () => {
        if (painted === null && document.querySelector('.task-row')) {
          painted = { ms: performance.now() - start, rows: document.querySelectorAll('.task-row').length };
        }
        if (painted !== null && performance.getEntriesByName('tasks:answer').length > 0) {
          requestAnimationFrame(() => done({ ...painted, current: performance.now() - start }));
        } else {
          requestAnimationFrame(check);
        }
      };
      requestAnimationFrame(check);
    });
    times.push(result.ms);
    current.push(result.current);
    listed = result.rows;
    // A step pulled more than once in a load (a derived read again) counts its total.
    const measured = await b.execute(() =>
      performance
        .getEntriesByType('measure')
        .filter((entry) => entry.name.startsWith('tasks:'))
        .map((entry) => [entry.name.slice(6), entry.duration]),
    );
    const sums = new Map();
    for (const [name, ms] of measured) sums.set(name, (sums.get(name) ?? 0) + ms);
    for (const [name, ms] of sums) steps.set(name, [...(steps.get(name) ?? []), ms]);
    await b.execute(() => document.querySelector('.sidebar-nav .nav-item[data-view="all"]').click());
    await waitFor(() => b.execute(() => !document.querySelector('.tasks-view')));
    await settle();
  }
  if (process.env.ORVELLE_BENCH_FIRST_ONLY === '1') {
    console.log(`tasks view first paint, ${notes} notes (${listed} rows drawn with hide-done on):`);
    console.log(`  first opening: ${times[0].toFixed(0)} ms, current after ${current[0].toFixed(0)} ms`);
    for (const [name, xs] of steps) console.log(`    ${name}: ${xs.map((x) => x.toFixed(0)).join(', ')} ms`);
    console.log(`load average: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}, cores: ${os.cpus().length}`);
  } else {
    const all = await invoke(b, 'get_tasks', { notePath: null });
    const total = all.ok ? all.value.length : 'unknown';
    // The share of the listing itself: the whole-vault answer through the bridge, parsed.
    const fetches = [];
    const packedFetches = [];
    const parses = [];
    let chars = 0;
    for (let run = 0; run < runs; run++) {
      const fetched = await b.executeAsync((done) => {
        const start = performance.now();
        window.__ORVELLE_IPC__
          .postMessage(JSON.stringify({ cmd: 'get_tasks', args: { notePath: null } }))
          .then((answer) => {
            const arrived = performance.now();
            const parsed = typeof answer === 'string' ? JSON.parse(answer) : answer;
            const end = performance.now();
            done(parsed ? { all: end - start, parse: end - arrived, chars: answer.length } : null);
          });
      });
      packedFetches.push(
        await b.executeAsync((done) => {
          const start = performance.now();
          window.__ORVELLE_IPC__
            .postMessage(JSON.stringify({ cmd: 'get_tasks', args: { notePath: null, packed: true } }))
            .then((answer) => {
              JSON.parse(answer);
              done(performance.now() - start);
            });
        }),
      );
      fetches.push(fetched.all);
      parses.push(fetched.parse);
      chars = fetched.chars;
    }
    // One tick in the view: from the press on the first row's box to the frame without that row
    // (hide-done is on), through the edit, the one note's listing and the re-placed rows.
    await b.execute(() => document.querySelector('.sidebar-nav .nav-item[data-view="tasks"]').click());
    // Kept rows are drawn before the opening's full load is in; the ticks start once it is.
    await waitFor(() => b.execute(() => !!document.querySelector('.task-row') && performance.getEntriesByName('tasks:answer').length > 0), {
      timeout: 300_000,
    });
    const ticks = [];
    for (let run = 0; run < runs; run++) {
      ticks.push(
        await b.executeAsync((done) => {
          const first = document.querySelector('.task-row');
          const key = first.dataset.taskKey;
          const start = performance.now();
          first.querySelector('.task-check').click();
          const check = () => {
            if (document.querySelector('.task-row')?.dataset.taskKey !== key) done(performance.now() - start);
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        }),
      );
    }
    const shots = process.env.ORVELLE_BENCH_SHOTS;
    if (shots) {
      const theme = (dark) =>
        b.execute((on) => {
          document.documentElement.classList.toggle('dark', on);
          document.documentElement.setAttribute('data-theme', on ? 'dark' : 'light');
        }, dark);
      for (const layout of ['list', 'calendar']) {
        await b.execute((title) => document.querySelector(`button[title="${title}"]`).click(), layout === 'list' ? 'List view' : 'Calendar view');
        await waitFor(() => b.execute(() => !!document.querySelector('.task-row')), { timeout: 60_000 });
        for (const dark of [false, true]) {
          await theme(dark);
          await screenshot(b, `${shots}-${layout}-${dark ? 'dark' : 'light'}`);
        }
        await theme(false);
      }
      await b.execute(() => document.querySelector('button[title="List view"]').click());
    }
    const ms = (xs) => `median ${median(xs).toFixed(0)} ms, min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)}`;
    const again = times.slice(1);
    console.log(`tasks view first paint, ${notes} notes, ${total} tasks (${listed} rows drawn with hide-done on):`);
    console.log(`  first opening: ${times[0].toFixed(0)} ms, current after ${current[0].toFixed(0)} ms`);
    if (again.length > 0) console.log(`  opened again: ${ms(again)} over ${again.length} runs; current after ${ms(current.slice(1))}`);
    console.log(`  of which get_tasks for the whole vault through the bridge, parsed: ${ms(fetches)}`);
    console.log(`    of which JSON.parse of the ${(chars / 1e6).toFixed(1)} M chars: ${ms(parses)}`);
    console.log(`  the same packed (what the view asks for), through the bridge, parsed: ${ms(packedFetches)}`);
    console.log('  the view\'s own steps over every opening (answer: bridge and parse; first-frame: from the answer to the frame):');
    for (const [name, xs] of steps) console.log(`    ${name}: ${ms(xs)}`);
    console.log(`load average: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}, cores: ${os.cpus().length}`);
    console.log(`one tick until the ticked row leaves the list: ${ms(ticks)}`);
    // The core's memory once every listing above returned and its memory was handed back.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    for (const pid of descendants(process.pid)) {
      try {
        if (!fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('orvelle')) continue;
        const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
        console.log(`core PSS at the end: ${(Number(rollup.match(/^Pss:\s+(\d+) kB/m)[1]) / 1024).toFixed(0)} MB`);
      } catch {
        // gone meanwhile
      }
    }
  }
} finally {
  await app.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
