#!/usr/bin/env node
// A rename of a hub note as a person makes it in the real application, for several builds taken
// in turn (one run of each, then the next round), with the load before each run. The vault copy
// gets a pinned note "Bench Hub" at its top that 12.4 % of the notes link to (a wiki link and a
// relative Markdown link each, as in bench_vault_commands); a note linking to it is open in the
// editor. The rename is made from the hub's row in the note list: its menu's Rename, the new
// name typed, Enter. From that Enter, in the page: when the row shows the new name (the core's
// answer taken in), when the page is idle again (the end of its last stall of 50 ms or more
// before a quiet second), its longest stall meanwhile, and per event name the events it got and
// the time their handling took; from the core's trace, its own time for the command and the
// commands started after it. Then the open note's links must show the new name, and the vault
// is renamed back through the bridge before the next run.
//
//   xvfb-run -a -s '-screen 0 1400x1000x24' \
//     node tests/bench/vault_commands/hub-rename-window.mjs <vault copy> <rounds> BUILD...
// Every build gets a home of its own, filled by a first run not counted (its caches, and the
// link names the core learns behind the first listing, are kept between runs).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from '../../e2e/lib/app.mjs';
import { buildsInTurn, fmt, loadAverage, waitForFirstRow } from '../lib/figures.mjs';

const [vaultArg, roundsArg, ...builds] = process.argv.slice(2);
const vault = path.resolve(vaultArg ?? '');
const rounds = Number(roundsArg ?? 3);
if (!fs.existsSync(vault) || builds.length === 0) throw new Error('usage: hub-rename-window.mjs <vault copy> <rounds> BUILD...');

const HUB = 'Bench Hub';
const RENAMED = 'Bench Hub Renamed';
const hubFile = (title) => path.join(vault, `${title}.md`);

function notesOf(dir, out = []) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    if (entry.name.startsWith('.')) continue;
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) notesOf(full, out);
    else if (entry.name.endsWith('.md')) out.push(full);
  }
  return out;
}

// Made once per copy; the marker names the note left open in the editor.
function prepareHub() {
  const marker = path.join(vault, '.orvelle', 'bench-hub-window');
  if (fs.existsSync(marker)) return fs.readFileSync(marker, 'utf8').trim();
  if (fs.existsSync(hubFile(RENAMED))) fs.renameSync(hubFile(RENAMED), hubFile(HUB));
  fs.writeFileSync(hubFile(HUB), `---\ntitle: ${HUB}\npinned: true\n---\n# ${HUB}\n\nLinked.\n`);
  const all = notesOf(vault).filter((file) => file !== hubFile(HUB));
  const share = Math.round((12403 / 100000) * 1e6);
  let open = null;
  for (let i = 0; i < all.length; i++) {
    if (Math.floor((i * share) / 1e6) === Math.floor(((i + 1) * share) / 1e6)) continue;
    const depth = path.relative(vault, path.dirname(all[i])).split(path.sep).filter(Boolean).length;
    fs.appendFileSync(all[i], `\nSee [[${HUB}]] and [the hub](${'../'.repeat(depth)}Bench%20Hub.md).\n`);
    open ??= all[i];
  }
  fs.writeFileSync(marker, `${open}\n`);
  return open;
}

const openFile = prepareHub();
const linking = notesOf(vault).filter((f) => fs.readFileSync(f, 'utf8').includes(`[[${HUB}]]`)).length;
console.log(`vault: ${vault}, ${linking} notes link to ${HUB}; open note ${path.relative(vault, openFile)}`);

// The core's time for each rename it answered so far, in order.
function coreRenames(trace) {
  const text = fs.existsSync(trace) ? fs.readFileSync(trace, 'utf8') : '';
  return [...text.matchAll(/command rename_note #\d+ end ok ([\d.]+) ms/g)].map((m) => Number(m[1]));
}

// The commands started after the counted rename's, by name with their count, from the trace.
function commandsAfterRename(trace, renamesBefore) {
  const text = fs.existsSync(trace) ? fs.readFileSync(trace, 'utf8') : '';
  const starts = [...text.matchAll(/command (\w+) #\d+ start/g)].map((m) => m[1]);
  let seen = 0;
  const at = starts.findIndex((name) => name === 'rename_note' && seen++ === renamesBefore);
  const counts = {};
  if (at >= 0) for (const name of starts.slice(at + 1)) counts[name] = (counts[name] ?? 0) + 1;
  return counts;
}

// A driver call that ran out while the page was busy answers false, to be polled again.
async function poll(call) {
  try {
    return await call();
  } catch (error) {
    if (/timed out|timeout/i.test(String(error?.message))) return false;
    throw error;
  }
}

// The page's stalls: a timer late by 50 ms or more, kept from its start on. Each wait polls the
// page, so none is one long driver call while the page is busy.
const watchStalls = (b) =>
  b.execute(() => {
    if (window.__stalls) return;
    const stalls = [];
    window.__stalls = stalls;
    let last = performance.now();
    const tick = () => {
      const now = performance.now();
      if (now - last >= 50) stalls.push([last, now]);
      last = now;
      setTimeout(tick, 10);
    };
    setTimeout(tick, 10);
  });

// Until the page took no long task for `quiet` ms.
async function idle(b, quiet) {
  await watchStalls(b);
  await waitFor(
    () =>
      poll(() =>
        b.execute((quiet) => {
          const end = window.__stalls.length ? window.__stalls.at(-1)[1] : 0;
          return performance.now() - end >= quiet;
        }, quiet),
      ),
    { timeout: 900_000, interval: 200 },
  );
}

// A rename through the bridge, as another window or a tool would ask it.
async function bridgeRename(b, from, to) {
  await b.execute(
    (vault, from, to) => {
      window.__benchRename = null;
      window.__ORVELLE_IPC__.postMessage(JSON.stringify({ cmd: 'rename_note', args: { vaultPath: vault, path: from, newTitle: to } })).then((r) => (window.__benchRename = r));
    },
    vault,
    from,
    to,
  );
  const reply = await waitFor(() => poll(() => b.execute(() => window.__benchRename)), { timeout: 900_000, interval: 200 });
  if (!JSON.parse(reply).ok) throw new Error(reply);
  await idle(b, 2000);
}

async function once(binary, home, counted) {
  const trace = path.join(os.tmpdir(), `orvelle-hub-window-trace-${process.pid}.log`);
  fs.rmSync(trace, { force: true });
  process.env.ORVELLE_TRACE = '1';
  process.env.ORVELLE_BENCH_TRACE = trace;
  // The last run's instance may still be going on a loaded machine: it holds the home's lock.
  let app = null;
  for (let attempt = 0; app === null; attempt++) {
    try {
      app = await startApp({ home, binary });
    } catch (error) {
      if (attempt === 2) throw error;
      await new Promise((r) => setTimeout(r, 10_000));
    }
  }
  const b = app.browser;
  let renamesBefore = 0;
  try {
    await b.setTimeout({ script: 600_000 });
    await waitForFirstRow(b, 300_000);
    // The first start's link names and the search index's fill come before the rename.
    await waitFor(() => /catalogue fill link names/.test(fs.existsSync(trace) ? fs.readFileSync(trace, 'utf8') : ''), {
      timeout: 600_000,
      interval: 500,
    });
    await new Promise((r) => setTimeout(r, counted ? 10_000 : 20_000));
    await b.execute((file) => window.dispatchEvent(new CustomEvent('orvelle-open-note', { detail: file })), openFile);
    await waitFor(() => b.execute(() => document.querySelector('.rich-editor')?.dataset.loading === 'false' && !!document.querySelector('.ProseMirror .wiki-link')), {
      timeout: 60_000,
    });
    await idle(b, 2000);
    // A run stopped halfway left the hub renamed.
    if (fs.existsSync(hubFile(RENAMED))) await bridgeRename(b, hubFile(RENAMED), HUB);
    if (!counted) {
      // A first rename fills what the next ones find made.
      await bridgeRename(b, hubFile(HUB), RENAMED);
    } else {
      renamesBefore = coreRenames(trace).length;
      // The probes: every event counted and its handling timed, the page's stalls.
      await b.execute(() => {
        const probe = { events: {}, stalls: [], press: 0, shown: 0 };
        window.__hubProbe = probe;
        const shown = window.__ORVELLE_EVENT__;
        window.__ORVELLE_EVENT__ = (name, payload) => {
          const began = performance.now();
          try {
            return shown(name, payload);
          } finally {
            const e = (probe.events[name] ??= { count: 0, ms: 0, chars: 0 });
            e.count += 1;
            e.ms += performance.now() - began;
            e.chars += payload.length;
          }
        };
        probe.stalls = window.__stalls;
        document.addEventListener(
          'keydown',
          (e) => {
            if (e.key === 'Enter' && e.target.classList?.contains('note-rename')) probe.press = performance.now();
          },
          true,
        );
      });
      const row = `//div[contains(@class,"note-row")][.//span[contains(@class,"note-title") and normalize-space(.)="${HUB}"]]`;
      const el = await b.$(row);
      await el.waitForDisplayed({ timeout: 30_000 });
      await el.moveTo();
      await b.execute((target) => {
        const box = target.getBoundingClientRect();
        target.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: box.left + 20, clientY: box.top + box.height / 2 }));
      }, el);
      const item = await b.$('//*[contains(@class,"context-menu")]//button[normalize-space(.)="Rename"]');
      await item.waitForDisplayed({ timeout: 10_000 });
      await item.click();
      await (await b.$('.note-rename')).waitForDisplayed({ timeout: 10_000 });
      await b.keys(['Control', 'a']);
      await b.keys(['Control']);
      for (const ch of RENAMED) await b.keys(ch);
      const typed = await b.execute(() => document.querySelector('.note-rename')?.value);
      if (typed !== RENAMED) throw new Error(`the rename field holds ${JSON.stringify(typed)}`);
      // Enter, then the row's new name, watched from the page.
      await b.execute((title) => {
        const check = () => {
          const p = window.__hubProbe;
          const titles = [...document.querySelectorAll('.note-row .note-title')].map((e) => e.textContent.trim());
          if (p.press && !document.querySelector('.note-rename') && titles.includes(title)) p.shown = performance.now();
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }, RENAMED);
      await b.keys(['Enter']);
      await waitFor(() => poll(() => b.execute(() => window.__hubProbe.shown > 0)), { timeout: 900_000, interval: 100 });
      await idle(b, 1000);
      // Quiet a second longer: no more events on their way.
      await new Promise((r) => setTimeout(r, 3000));
      await idle(b, 1000);
    }
    const result = await b.execute(() => {
      const p = window.__hubProbe;
      if (!p) return null;
      const after = p.stalls.filter(([, end]) => end > p.press);
      return {
        shown: p.shown - p.press,
        idle: (after.length ? after.at(-1)[1] : p.shown) - p.press,
        longest: Math.max(0, ...after.map(([from, to]) => to - Math.max(from, p.press))),
        stalled: after.reduce((sum, [from, to]) => sum + to - Math.max(from, p.press), 0),
        events: p.events,
      };
    });
    // The open note's links follow the rename.
    await waitFor(
      () => b.execute((t) => [...document.querySelectorAll('.ProseMirror .wiki-link')].some((e) => e.textContent === t), RENAMED),
      { timeout: 60_000 },
    ).catch(() => {
      throw new Error('the open note does not show the renamed link');
    });
    if (result) {
      result.core = coreRenames(trace)[renamesBefore] ?? NaN;
      result.commands = commandsAfterRename(trace, renamesBefore);
    }
    await bridgeRename(b, hubFile(RENAMED), HUB);
    return result;
  } finally {
    await app.stop();
    fs.rmSync(trace, { force: true });
  }
}

console.log(`cores: ${os.cpus().length}, load: ${loadAverage()}`);
const all = await buildsInTurn(vault, builds, rounds, once, (round, build, before, r) => {
  const events = Object.entries(r.events)
    .map(([name, e]) => `${name} ${e.count} (${(e.chars / 1e6).toFixed(1)} MB, handled ${e.ms.toFixed(0)} ms)`)
    .join(', ');
  console.log(
    `round ${round + 1} ${build} (load ${before}): shown ${r.shown.toFixed(0)} ms, idle ${r.idle.toFixed(0)} ms, ` +
      `longest stall ${r.longest.toFixed(0)} ms (stalled ${r.stalled.toFixed(0)} ms in all); core ${r.core.toFixed(0)} ms; ${events}`,
  );
  const commands = Object.entries(r.commands)
    .map(([name, count]) => `${name} ${count}`)
    .join(', ');
  console.log(`  commands after the rename: ${commands || 'none'}`);
});
for (let i = 0; i < builds.length; i++) {
  const runs = all[i];
  console.log(`== ${builds[i]} (${runs.length} runs)`);
  console.log(`  Enter to the new name shown: ${fmt(runs.map((r) => r.shown))}; to idle: ${fmt(runs.map((r) => r.idle))}`);
  console.log(`  longest stall: ${fmt(runs.map((r) => r.longest))}; the core's rename: ${fmt(runs.map((r) => r.core))}`);
}
console.log(`load after: ${loadAverage()}`);
