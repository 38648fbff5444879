#!/usr/bin/env node
// The whole-vault listings of two builds, byte for byte: the SHA-256 of each answer of
// get_notes, get_all_tags, get_all_note_titles, get_notebooks and count_root_notes, after a
// start-up during which a note was changed from outside, then after a note is changed, one added
// and one deleted from outside while the application runs. Both builds run on the same vault
// folder (a note without dates of its own shows its file's times, which a copy does not keep);
// every change is undone after each build's pass.
//
//   xvfb-run -a -s '-screen 0 1400x1000x24' node tests/bench/startup/listing-answers-check.mjs \
//     <vault> <build> <other build>
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from '../../e2e/lib/app.mjs';
import { homeOpening, reportSameAnswers, vaultNotesWhere } from '../lib/figures.mjs';

const vault = path.resolve(process.argv[2] ?? '');
const builds = process.argv.slice(3).map((b) => path.resolve(b));
if (!fs.existsSync(vault) || builds.length < 2) {
  throw new Error('usage: listing-answers-check.mjs <vault> <build> <other build>');
}

// Notes with both dates in their frontmatter: their rows do not change when their file is
// rewritten with the same text.
const [atStart, changed, deleted] = vaultNotesWhere(
  vault,
  3,
  (text) => /^created:/m.test(text) && /^modified:/m.test(text),
);
const originals = new Map([atStart, changed].map((f) => [f, fs.readFileSync(f)]));
const aside = path.join(path.dirname(vault), `${path.basename(vault)}-aside.md`);
const added = path.join(vault, 'Added from outside.md');
const retitle = (file, title) =>
  fs.writeFileSync(file, fs.readFileSync(file, 'utf8').replace(/^title: .*$/m, `title: ${title}`));

const dated = (title) =>
  `---\ntitle: ${title}\ntags: [outside]\ncreated: 2024-01-01T00:00:00Z\nmodified: 2024-01-02T00:00:00Z\n---\n${title}\n`;
const refreshNote = (i) => path.join(vault, `bench-refresh-${i}.md`);

// A change from outside, with a dated note added so that the page refreshes the whole list;
// resolves once that refresh began and the page settled.
async function outside(b, i, change) {
  const refreshes = () =>
    b.execute(() => Number(document.querySelector('.main-page')?.dataset.listRefreshes ?? 0));
  const before = await refreshes();
  change();
  fs.writeFileSync(refreshNote(i), dated(`Refresh ${i}`));
  await waitFor(async () => (await refreshes()) > before, { timeout: 120_000, interval: 100 });
  await settled(b);
}

function undo() {
  for (const [file, text] of originals) fs.writeFileSync(file, text);
  if (fs.existsSync(aside)) fs.renameSync(aside, deleted);
  fs.rmSync(added, { force: true });
  for (const file of fs.readdirSync(vault)) {
    if (file.startsWith('bench-refresh-')) fs.rmSync(path.join(vault, file), { force: true });
  }
}

// The SHA-256 of each answer's text, taken in the page.
async function digests(b) {
  return b.executeAsync((vaultPath, done) => {
    const calls = [
      ['get_notes', { notebookPath: null }],
      ['get_all_tags', {}],
      ['get_all_note_titles', { vaultPath }],
      ['get_notebooks', {}],
      ['count_root_notes', {}],
    ];
    const hex = (buffer) =>
      [...new Uint8Array(buffer)].map((x) => x.toString(16).padStart(2, '0')).join('');
    Promise.all(
      calls.map(([cmd, args]) =>
        window.__ORVELLE_IPC__
          .postMessage(JSON.stringify({ cmd, args }))
          .then((text) => crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)))
          .then((d) => `${cmd} ${hex(d)}`),
      ),
    ).then(done, (e) => done([`failed: ${e}`]));
  }, vault);
}

async function settled(b) {
  await waitFor(() => b.execute(() => document.querySelector('.notebook-row') !== null), {
    timeout: 600_000,
    interval: 500,
  });
  await new Promise((r) => setTimeout(r, 3000));
}

async function pass(binary) {
  const home = homeOpening(vault);
  const app = await startApp({ home, binary });
  const b = app.browser;
  const out = {};
  try {
    await b.setTimeout({ script: 300_000 });
    // While the page and the core start.
    retitle(atStart, 'Changed during the start-up');
    await settled(b);
    out['changed during the start-up'] = await digests(b);
    out['shown changed'] = await b.executeAsync((done) =>
      window.__ORVELLE_IPC__
        .postMessage(JSON.stringify({ cmd: 'get_notes', args: { notebookPath: null } }))
        .then((t) => done(t.includes('Changed during the start-up') ? 'yes' : 'no')),
    );
    await outside(b, 0, () => retitle(changed, 'Changed from outside'));
    out['a note changed from outside'] = await digests(b);
    await outside(b, 1, () => fs.writeFileSync(added, dated('Added')));
    out['a note added'] = await digests(b);
    await outside(b, 2, () => fs.renameSync(deleted, aside));
    out['one deleted'] = await digests(b);
  } finally {
    await app.stop();
    fs.rmSync(home, { recursive: true, force: true });
    undo();
  }
  return out;
}

console.log(
  `vault ${vault}, load ${os
    .loadavg()
    .map((l) => l.toFixed(2))
    .join(' ')}`,
);
const results = [];
for (const binary of builds) results.push(await pass(binary));
reportSameAnswers(builds, results);
