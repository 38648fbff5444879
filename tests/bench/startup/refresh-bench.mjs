#!/usr/bin/env node
// A full refresh of the note list in the page, and the start-up's first whole-list read, for
// several builds taken in turn (one run of each, then the next round), with the load before
// each run. For each run: the start-up's `get_notes` of the whole vault as the page's trace tells
// it (the answer's arrival, then its reading: inflating and parsing), the web process's memory
// with the list loaded, then `refreshes` full refreshes (a note appears from outside): the time
// from the new file to its row in the list, the page's `get_notes` in that refresh (arrival,
// reading, handling), and the memory after the refreshes and 5 s later. A refresh is timed from
// the page counting it (its data-list-refreshes) to the page drawing frames again after the
// list's answer was read; the time from the new file to that count is given on its own.
//
//   xvfb-run -a -s '-screen 0 1400x1000x24' \
//     node tests/bench/startup/refresh-bench.mjs <vault> <rounds> <refreshes> BUILD...
// The vault is used as it is (copy it first); the bench adds and removes files named
// bench-refresh-*.md in it. Every build gets a home of its own, filled by a first run not counted.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from '../../e2e/lib/app.mjs';
import { buildsInTurn, descendants, fmt, loadAverage, waitForFirstRow, webPss } from '../lib/figures.mjs';

const [vaultArg, roundsArg, refreshesArg, ...builds] = process.argv.slice(2);
const vault = path.resolve(vaultArg ?? '');
const rounds = Number(roundsArg ?? 3);
const refreshCount = Number(refreshesArg ?? 5);
if (!fs.existsSync(vault) || builds.length === 0)
  throw new Error('usage: refresh-bench.mjs <vault> <rounds> <refreshes> BUILD...');


// The page's trace lines of whole-list answers, in order: read as bytes, and longer than the first
// rows' answer at start-up (1.4 MB at 100,000 notes) by far; ORVELLE_BENCH_LIST_BYTES sets how
// long (5 MB).
const listBytes = Number(process.env.ORVELLE_BENCH_LIST_BYTES ?? 5_000_000);
function pageLists(trace) {
  const text = fs.existsSync(trace) ? fs.readFileSync(trace, 'utf8') : '';
  const out = [];
  for (const m of text.matchAll(
    /get_notes sent ([\d.]+) ms bridge ([\d.]+) ms parse ([\d.]+) ms handle ([\d.]+) ms (\d+) bytes(?: \((\d+) inflated\))?/g,
  )) {
    if (Number(m[5]) < listBytes) continue;
    // A build that reads every byte of the answer does not say how many it inflated.
    const inflated = m[6] === undefined ? Number(m[5]) : Number(m[6]);
    out.push({ bridge: Number(m[2]), parse: Number(m[3]), handle: Number(m[4]), inflated });
  }
  return out;
}

// Processor seconds (user + system) of the web process so far: steadier than wall time on a
// loaded machine.
function webCpu() {
  for (const pid of descendants(process.pid)) {
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== 'WebKitWebProces') continue;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      return (Number(fields[11]) + Number(fields[12])) / 100;
    } catch {
      // gone meanwhile
    }
  }
  return Number.NaN;
}

// The core's own time for each whole-list `get_notes`, from its trace, in order.
function coreLists(trace) {
  const text = fs.existsSync(trace) ? fs.readFileSync(trace, 'utf8') : '';
  return [...text.matchAll(/command get_notes #\d+ end ok ([\d.]+) ms (\d+) bytes/g)]
    .filter((m) => Number(m[2]) >= listBytes)
    .map((m) => Number(m[1]));
}

function removeBenchNotes() {
  for (const file of fs.readdirSync(vault)) {
    if (file.startsWith('bench-refresh-')) fs.rmSync(path.join(vault, file), { force: true });
  }
}

async function once(binary, home, counted) {
  const trace = path.join(os.tmpdir(), `orvelle-refresh-trace-${process.pid}.log`);
  fs.rmSync(trace, { force: true });
  process.env.ORVELLE_TRACE = '1';
  process.env.ORVELLE_BENCH_TRACE = trace;
  const app = await startApp({ home, binary });
  const b = app.browser;
  const result = { noticed: [], refresh: [], bridge: [], parse: [], handle: [], inflated: [] };
  try {
    await b.setTimeout({ script: 300_000 });
    await waitForFirstRow(b, 300_000);
    await waitFor(() => pageLists(trace).length > 0, { timeout: 300_000, interval: 50 });
    result.startCpu = webCpu();
    const first = pageLists(trace)[0];
    result.startBridge = first.bridge;
    result.startRead = first.parse;
    result.startCore = coreLists(trace)[0];
    // With no refreshes asked for, only the start-up's read is measured.
    if (counted && refreshCount === 0) return result;
    // The rest of the start-up (the sidebar, the search index's first fill) settles first.
    await waitFor(() => b.execute(() => document.querySelector('.notebook-row') !== null), {
      timeout: 600_000,
      interval: 500,
    });
    await new Promise((r) => setTimeout(r, counted ? 15_000 : 20_000));
    if (!counted) return result;
    result.pssLoaded = webPss();
    const refreshes = () =>
      b.execute(() => Number(document.querySelector('.main-page')?.dataset.listRefreshes ?? 0));
    for (let i = 0; i < refreshCount; i++) {
      const lists = pageLists(trace).length;
      const counted = await refreshes();
      const written = Date.now();
      fs.writeFileSync(path.join(vault, `bench-refresh-${i}.md`), `# Refresh ${i}\n\nbody\n`);
      await waitFor(async () => (await refreshes()) > counted, { timeout: 120_000, interval: 20 });
      const began = Date.now();
      await waitFor(() => pageLists(trace).length > lists, { timeout: 120_000, interval: 20 });
      // The page has taken the list in once it draws frames again.
      await b.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
      const settled = Date.now();
      result.noticed.push(began - written);
      result.refresh.push(settled - began);
      const last = pageLists(trace).at(-1);
      result.bridge.push(last.bridge);
      result.parse.push(last.parse);
      result.handle.push(last.handle);
      result.inflated.push(last.inflated);
      await new Promise((r) => setTimeout(r, 1500));
    }
    await new Promise((r) => setTimeout(r, 3000));
    result.pssRefreshed = webPss();
    await new Promise((r) => setTimeout(r, 5000));
    result.pssLater = webPss();
    return result;
  } finally {
    await app.stop();
    removeBenchNotes();
    fs.rmSync(trace, { force: true });
  }
}

console.log(`vault: ${vault}, cores: ${os.cpus().length}, load: ${loadAverage()}`);
const all = await buildsInTurn(vault, builds, rounds, once, (round, build, before, r) => {
  if (refreshCount === 0) {
    console.log(
      `round ${round + 1} ${build} (load ${before}): start-up list arrived ` +
        `${r.startBridge.toFixed(0)} ms (the core's listing ${r.startCore.toFixed(0)} ms), read ` +
        `${r.startRead.toFixed(0)} ms; web process ` +
        `${r.startCpu.toFixed(2)} processor seconds by then`,
    );
    return;
  }
  console.log(
    `round ${round + 1} ${build} (load ${before}): start-up list arrived ${r.startBridge.toFixed(0)} ms, ` +
      `read ${r.startRead.toFixed(0)} ms; refresh ${r.refresh.join(' ')} ms (noticed after ` +
      `${r.noticed.join(' ')} ms); ` +
      `get_notes read ${r.parse.map((x) => x.toFixed(0)).join(' ')} ms, inflating ` +
      `${r.inflated.map((x) => (x / 1e6).toFixed(2)).join(' ')} MB; PSS ${r.pssLoaded.toFixed(0)} -> ` +
      `${r.pssRefreshed.toFixed(0)} -> ${r.pssLater.toFixed(0)} MB`,
  );
});
for (let i = 0; i < builds.length; i++) {
  const runs = all[i];
  const flat = (key) => runs.flatMap((r) => r[key]);
  console.log(`== ${builds[i]} (${runs.length} runs)`);
  console.log(
    `  start-up whole list: arrived ${fmt(runs.map((r) => r.startBridge))} (the core's listing ` +
      `${fmt(runs.map((r) => r.startCore))}), read ` +
      `${fmt(runs.map((r) => r.startRead))}; web process processor seconds by then ` +
      `${fmt(runs.map((r) => r.startCpu), 's', 2)}`,
  );
  if (refreshCount === 0) continue;
  console.log(`  refresh, counted to drawn again: ${fmt(flat('refresh'))}; new file to counted ${fmt(flat('noticed'))}`);
  console.log(
    `  refresh get_notes in the page: arrived ${fmt(flat('bridge'))}, read ${fmt(flat('parse'))}, ` +
      `handled ${fmt(flat('handle'))}`,
  );
  console.log(
    `  web process PSS: list loaded ${fmt(runs.map((r) => r.pssLoaded), 'MB')}; after ${refreshCount} ` +
      `refreshes ${fmt(runs.map((r) => r.pssRefreshed), 'MB')}; 5 s later ${fmt(runs.map((r) => r.pssLater), 'MB')}`,
  );
}
console.log(`load after: ${loadAverage()}`);
