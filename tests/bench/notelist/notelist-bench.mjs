#!/usr/bin/env node
// The note list in the real window on a generated vault: frames longer than 16.7 ms while the
// list is scrolled from top to bottom a viewport at a time, the time to switch to the
// all-notes view from the list's cache and from the core, and the time from an outside change of
// 1,000 notes to a list that has settled (no change of the list for 1.5 s). Times are taken
// inside the page.
//
//   ORVELLE_APP=build/release/orvelle ORVELLE_GEN=build/release/tests/bench/generator/orvelle-gen-vault \
//     xvfb-run -a -s '-screen 0 1400x1000x24' node tests/bench/notelist/notelist-bench.mjs [notes] [runs]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startApp, waitFor, freshHome } from '../../e2e/lib/app.mjs';

const notes = Number(process.argv[2] ?? 10000);
const runs = Number(process.argv[3] ?? 5);
const changed = Math.min(1000, notes);
const generator = process.env.ORVELLE_GEN;
if (!generator) throw new Error('set ORVELLE_GEN to the orvelle-gen-vault tool');

const home = freshHome();
const vault = path.join(home, 'bench-vault');
execFileSync(generator, ['--notes', String(notes), '--seed', '1', '--out', vault], { stdio: 'inherit' });
// A vault opened before: start-up reopens it.
fs.mkdirSync(path.join(vault, '.orvelle'), { recursive: true });
if (!fs.existsSync(path.join(vault, '.orvelle', 'config.json'))) fs.writeFileSync(path.join(vault, '.orvelle', 'config.json'), '{}');
const settings = path.join(home, 'config', 'orvelle');
fs.mkdirSync(settings, { recursive: true, mode: 0o700 });
fs.writeFileSync(path.join(settings, 'config.json'), JSON.stringify({ vaults: [{ path: vault, name: 'bench' }], active_vault: vault }));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)})`;

const app = await startApp({ home });
const b = app.browser;
// Scrolling 10,000 rows a viewport at a time runs longer than the driver's default 30 s.
await b.setTimeout({ script: 600_000 });
try {
  await waitFor(() => b.execute((n) => document.querySelectorAll('.note-list .note-row').length > 0 && document.querySelector('.notelist-content')?.scrollHeight > n * 30, notes), {
    timeout: 120_000,
    interval: 200,
  });

  console.log(`notes: ${notes}, cores: ${os.cpus().length}`);
  // The frame length of this display with nothing changing, as a floor for the figures below.
  const idle = await b.execute(
    () =>
      new Promise((resolve) => {
        const frames = [];
        let last = 0;
        const step = (now) => {
          if (last !== 0) frames.push(now - last);
          last = now;
          if (frames.length === 120) resolve(frames);
          else requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
  );
  const idleSorted = [...idle].sort((a, c) => a - c);
  console.log(`idle frames: p50 ${idleSorted[60].toFixed(1)} ms, ${idle.filter((ms) => ms > 16.7).length} of 120 over 16.7 ms`);

  // Scrolling: one viewport per frame from the top to the bottom; every frame's length counts.
  const scroll = await b.execute(
    () =>
      new Promise((resolve) => {
        const box = document.querySelector('.notelist-content');
        box.scrollTop = 0;
        const frames = [];
        let last = 0;
        const step = (now) => {
          if (last !== 0) frames.push(now - last);
          last = now;
          if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) {
            resolve({ frames, height: box.scrollHeight, drawn: document.querySelectorAll('.note-row').length });
            return;
          }
          box.scrollTop += box.clientHeight;
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
  );
  const long = scroll.frames.filter((ms) => ms > 16.7);
  const sorted = [...scroll.frames].sort((a, c) => a - c);
  console.log(
    `scroll top to bottom (${scroll.height} px, ${scroll.frames.length} frames, ${scroll.drawn} rows in the page at the end): ` +
      `${long.length} frames over 16.7 ms; frame p50 ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms, ` +
      `p95 ${sorted[Math.floor(sorted.length * 0.95)].toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms`,
  );

  // Switching to All Notes: clicks on the sidebar until the list shows the view's rows painted.
  const switchToAll = (clearCache) =>
    b.execute(
      (clearCache) =>
        new Promise((resolve) => {
          const frame = () => new Promise((r) => requestAnimationFrame(r));
          const click = (view) => document.querySelector(`.sidebar-nav [data-view="${view}"]`).click();
          const title = () => document.querySelector('.notelist-title')?.textContent.trim();
          (async () => {
            if (clearCache) {
              // Duplicating a note is one of the list's own changes: it clears the view cache.
              const row = document.querySelector('.note-list .note-row');
              row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
              await frame();
              [...document.querySelectorAll('.context-menu button')].find((e) => e.textContent.trim() === 'Duplicate Note').click();
              for (let i = 0; i < 600 && document.querySelector('.context-menu'); i++) await frame();
              await new Promise((r) => setTimeout(r, 500));
            }
            click('quickaccess');
            while (title() !== 'Quick Access') await frame();
            await new Promise((r) => setTimeout(r, 200));
            const started = performance.now();
            click('all');
            while (!(title() === 'All Notes' && document.querySelectorAll('.note-list .note-row').length > 10)) await frame();
            await frame();
            resolve(performance.now() - started);
          })();
        }),
      clearCache,
    );
  const fromCache = [];
  const fromCore = [];
  for (let i = 0; i < runs; i++) {
    fromCore.push(await switchToAll(true));
    fromCache.push(await switchToAll(false));
  }
  console.log(`switch to All Notes from the cache: ${fmt(fromCache)}`);
  console.log(`switch to All Notes from the core: ${fmt(fromCore)}`);

  // An outside change of 1,000 notes: their bodies rewritten on disk. Most changed rows lie
  // outside the drawn window, so the page is watched, not the screen: settled is two frames after
  // the last file-changed event was handled (the list merges its updates once per frame).
  await b.execute(() => {
    window.__changes = 0;
    window.__settledAt = 0;
    const handle = window.__ORVELLE_EVENT__;
    window.__ORVELLE_EVENT__ = (name, payload) => {
      const result = handle(name, payload);
      if (name === 'file-changed') {
        window.__changes += 1;
        requestAnimationFrame(() => requestAnimationFrame(() => (window.__settledAt = Date.now())));
      }
      return result;
    };
  });
  const files = fs
    .readdirSync(vault, { recursive: true })
    .map(String)
    .filter((f) => f.endsWith('.md') && !f.startsWith('.orvelle'))
    .slice(0, changed);
  const started = Date.now();
  files.forEach((file, i) => {
    const full = path.join(vault, file);
    fs.writeFileSync(full, fs.readFileSync(full, 'utf8').replace(/\n---\n/, `\n---\nbench-change-${i} `));
  });
  const written = Date.now();
  // Done when every change arrived, or when none came for 5 s.
  let seen = -1;
  let quietSince = Date.now();
  for (;;) {
    const count = await b.execute(() => window.__changes);
    if (count !== seen) {
      seen = count;
      quietSince = Date.now();
    }
    if (count >= files.length || Date.now() - quietSince > 5000) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  await new Promise((r) => setTimeout(r, 500));
  const settled = await b.execute(() => window.__settledAt);
  console.log(`outside change of ${files.length} notes (written in ${written - started} ms): ${seen} file-changed events, list settled ${settled - started} ms after the first write`);
} finally {
  await app.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
