#!/usr/bin/env node
// The note list's full refresh in the real window: a note appears from outside, and the page asks
// for get_notes (the whole vault, read in pieces), get_all_tags, get_notebooks and
// count_root_notes at once. Prints the core's time for each command and for the four together
// (the first start to the last end, from the core's trace), per build; the builds take turns,
// each with a home of its own kept from its first launch, which is not counted. With
// ORVELLE_BENCH_DURING_FILL=1 each launch starts without a search index, and the refreshes come
// while it fills.
//
//   xvfb-run -a -s '-screen 0 1400x1000x24' node tests/bench/startup/refresh-core-bench.mjs \
//     <vault> <build> [<other build>...] [--rounds N] [--refreshes N]
// The vault is never changed but for files named bench-refresh-*.md, removed again.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from '../../e2e/lib/app.mjs';
import { fmt, homeOpening } from '../lib/figures.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  if (at < 0) return fallback;
  const [, value] = args.splice(at, 2);
  return Number(value);
};
const rounds = option('--rounds', 2);
const refreshCount = option('--refreshes', 4);
const [vaultArg, ...buildArgs] = args;
const vault = path.resolve(vaultArg ?? '');
const builds = buildArgs.map((b) => path.resolve(b));
if (!fs.existsSync(vault) || builds.length === 0) {
  throw new Error(
    'usage: refresh-core-bench.mjs <vault> <build> [<other build>...] [--rounds N] [--refreshes N]',
  );
}
const duringFill = process.env.ORVELLE_BENCH_DURING_FILL === '1';
const trace = path.join(os.tmpdir(), `orvelle-refresh-trace-${process.pid}.log`);
process.env.ORVELLE_TRACE = '1';
process.env.ORVELLE_BENCH_TRACE = trace;

const COMMANDS = ['get_notes', 'get_all_tags', 'get_notebooks', 'count_root_notes'];
const traceText = () => (fs.existsSync(trace) ? fs.readFileSync(trace, 'utf8') : '');
const stamp = (line) => {
  const m = line.match(/^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\]/);
  return m ? Date.parse(`${m[1].replace(' ', 'T')}Z`) : NaN;
};

// The refresh's four commands in the trace written since `from`: each one's time, and the first
// start to the last end; null until all four ended.
function refreshFigures(from) {
  const lines = traceText().slice(from).split('\n');
  const started = new Map();
  const out = { walks: [] };
  let first = Infinity;
  let last = -Infinity;
  for (const line of lines) {
    const walk = line.match(/whole-vault walk (.*) in ([\d.]+) ms/);
    if (walk) out.walks.push(`${walk[1]} ${Number(walk[2]).toFixed(0)} ms`);
    const m = line.match(/command (\w+) #(\d+) (start|end ok ([\d.]+) ms)/);
    if (!m || !COMMANDS.includes(m[1])) continue;
    if (m[3] === 'start') {
      if (!started.has(m[1])) started.set(m[1], { id: m[2], at: stamp(line) });
      continue;
    }
    const begun = started.get(m[1]);
    if (!begun || begun.id !== m[2] || out[m[1]] !== undefined) continue;
    out[m[1]] = Number(m[4]);
    first = Math.min(first, begun.at);
    last = Math.max(last, stamp(line));
  }
  if (!COMMANDS.every((c) => out[c] !== undefined)) return null;
  out.total = last - first;
  return out;
}

function removeIndex(home) {
  // The search index lives in the cache folder; the catalogue's kept file beside it stays.
  const cache = path.join(home, 'cache', 'orvelle');
  if (!fs.existsSync(cache)) return;
  for (const entry of fs.readdirSync(cache)) {
    if (entry !== 'catalogue') fs.rmSync(path.join(cache, entry), { recursive: true, force: true });
  }
}

async function launch(binary, home, counted) {
  if (duringFill) removeIndex(home);
  const app = await startApp({ home, binary });
  const b = app.browser;
  const figures = [];
  try {
    await b.setTimeout({ script: 300_000 });
    await waitFor(() => b.execute(() => document.querySelector('.note-list .note-row') !== null), {
      timeout: 600_000,
      interval: 100,
    });
    await waitFor(() => b.execute(() => document.querySelector('.notebook-row') !== null), {
      timeout: 600_000,
      interval: 200,
    });
    // Past the start-up's own listings; without the flag, the index is filled by then too.
    await new Promise((r) => setTimeout(r, duringFill ? 2000 : counted ? 15_000 : 30_000));
    if (!counted) return figures;
    for (let i = 0; i < refreshCount; i++) {
      const from = traceText().length;
      const refreshes = () =>
        b.execute(() => Number(document.querySelector('.main-page')?.dataset.listRefreshes ?? 0));
      const before = await refreshes();
      fs.writeFileSync(path.join(vault, `bench-refresh-${i}.md`), `# Refresh ${i}\n\nbody\n`);
      await waitFor(async () => (await refreshes()) > before, { timeout: 120_000, interval: 50 });
      let got = null;
      await waitFor(() => (got = refreshFigures(from)) !== null, {
        timeout: 120_000,
        interval: 100,
      });
      figures.push(got);
      await new Promise((r) => setTimeout(r, 1500));
    }
    return figures;
  } finally {
    await app.stop();
    for (const file of fs.readdirSync(vault)) {
      if (file.startsWith('bench-refresh-')) fs.rmSync(path.join(vault, file), { force: true });
    }
  }
}

const load = () =>
  os
    .loadavg()
    .map((l) => l.toFixed(2))
    .join(' ');
console.log(
  `vault ${vault}, ${duringFill ? 'while the index fills' : 'index filled'}, cores ${os.availableParallelism()}, load ${load()}`,
);
const homes = builds.map(() => homeOpening(vault));
const all = builds.map(() => []);
try {
  for (let i = 0; i < builds.length; i++) await launch(builds[i], homes[i], false);
  for (let round = 0; round < rounds; round++) {
    for (let i = 0; i < builds.length; i++) {
      const figures = await launch(builds[i], homes[i], true);
      console.log(`round ${round + 1}, ${builds[i]} (load ${load()}):`);
      for (const f of figures) {
        console.log(
          `  total ${f.total} ms; ${COMMANDS.map((c) => `${c} ${f[c].toFixed(0)}`).join(', ')}` +
            (f.walks.length ? `; walks: ${f.walks.join(', ')}` : ''),
        );
      }
      all[i].push(...figures);
    }
  }
} finally {
  for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
  fs.rmSync(trace, { force: true });
}
for (let i = 0; i < builds.length; i++) {
  console.log(`${builds[i]}, ${all[i].length} refreshes:`);
  console.log(`  the four together: ${fmt(all[i].map((f) => f.total))}`);
  for (const c of COMMANDS) console.log(`  ${c}: ${fmt(all[i].map((f) => f[c]))}`);
}
console.log(`load after: ${load()}`);
