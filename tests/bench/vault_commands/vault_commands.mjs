// Vault commands through the bridge of the real application on a generated vault: open_vault
// until the first get_notes answer, get_notes for the whole vault (round trip and JSON size),
// save_note and search_notes. Times are taken inside the page around the bridge call, so the
// WebDriver hop is not part of them.
//
//   ORVELLE_APP=build/x/orvelle ORVELLE_GEN=build/x/tests/bench/generator/orvelle-gen-vault \
//     xvfb-run -a node tests/bench/vault_commands/vault_commands.mjs [notes]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startApp, waitFor, freshHome } from '../../e2e/lib/app.mjs';

const notes = Number(process.argv[2] ?? 10000);
const generator = process.env.ORVELLE_GEN;
if (!generator) throw new Error('set ORVELLE_GEN to the orvelle-gen-vault tool');

const vault = path.join(os.tmpdir(), `orvelle-bridge-bench-${notes}`);
if (!fs.existsSync(path.join(vault, '.orvelle'))) {
  fs.rmSync(vault, { recursive: true, force: true });
  execFileSync(generator, ['--notes', String(notes), '--seed', '1', '--out', vault], { stdio: 'inherit' });
}

const home = freshHome();
const settings = path.join(home, 'config', 'orvelle');
fs.mkdirSync(settings, { recursive: true, mode: 0o700 });
fs.writeFileSync(path.join(settings, 'config.json'), JSON.stringify({ vaults: [{ path: vault, name: 'bench' }] }));

// Runs `calls` (an array of [cmd, args]) one after the other in the page; answers per call the
// time in ms, the reply's length and the reply itself when `keep` is set.
async function timed(browser, calls, keep = false) {
  return browser.executeAsync(
    (calls, keep, done) => {
      const out = [];
      const next = (i) => {
        if (i === calls.length) return done(out);
        const started = performance.now();
        window.__ORVELLE_IPC__.postMessage(JSON.stringify({ cmd: calls[i][0], args: calls[i][1] })).then((text) => {
          const ms = performance.now() - started;
          const reply = JSON.parse(text);
          out.push({ ms, bytes: text.length, ok: 'ok' in reply, err: reply.err, value: keep ? reply.ok : undefined });
          next(i + 1);
        });
      };
      next(0);
    },
    calls,
    keep,
  );
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

const app = await startApp({ home });
try {
  const { browser } = app;
  await waitFor(() => browser.execute(() => document.readyState === 'complete' && !!window.__ORVELLE_IPC__));
  await browser.setTimeout({ script: 600_000 });

  const [open, first] = await timed(browser, [
    ['open_vault', { path: vault, requireExisting: false, expected: null }],
    ['get_notes', { notebookPath: null }],
  ]);
  if (!open.ok || !first.ok) throw new Error(open.err ?? first.err);
  console.log(`cores: ${os.cpus().length}, load average: ${os.loadavg()[0].toFixed(1)}, notes: ${notes}`);
  console.log(`open_vault: ${fmt(open.ms)}; open_vault until the first get_notes answer: ${fmt(open.ms + first.ms)}`);

  const listRoundTrips = async (label) => {
    const lists = await timed(browser, Array.from({ length: 10 }, () => ['get_notes', { notebookPath: null }]));
    console.log(
      `get_notes round trip ${label}: median ${fmt(median(lists.map((r) => r.ms)))}, ` +
        `min ${fmt(Math.min(...lists.map((r) => r.ms)))}, JSON ${(lists[0].bytes / 1e6).toFixed(2)} MB`,
    );
  };
  await listRoundTrips('while the first index fill runs');

  const [created] = await timed(browser, [['create_note', { vaultPath: vault, notebookRelative: null, title: 'Bridge bench' }]], true);
  const notePath = created.value.path;
  let [note] = await timed(browser, [['read_note', { vaultPath: vault, path: notePath }]], true);
  const saves = [];
  for (let i = 0; i < 20; i++) {
    const [saved] = await timed(
      browser,
      [['save_note', { vaultPath: vault, path: notePath, meta: note.value.meta, body: `# Bridge bench\n\nEdit ${i}`, expectedRaw: note.value.raw }]],
      true,
    );
    if (!saved.ok) throw new Error(saved.err);
    saves.push(saved.ms);
    note = saved;
  }
  console.log(`save_note round trip: median ${fmt(median(saves))}, min ${fmt(Math.min(...saves))}`);
  await timed(browser, [['delete_note', { vaultPath: vault, path: notePath }], ['empty_trash', { vaultPath: vault }]]);

  // The first refresh of a new index fills it in the background; a rebuild waits for it and
  // leaves the index complete.
  const [rebuilt] = await timed(browser, [['reindex', {}]]);
  if (!rebuilt.ok) throw new Error(rebuilt.err);
  console.log(`reindex, including any wait for the first fill: ${fmt(rebuilt.ms)}`);
  await listRoundTrips('with the index filled');
  const queries = ['note', 'project', 'meeting notes', 'task', '日本', 'plan*'];
  const searches = await timed(
    browser,
    Array.from({ length: 30 }, (_, i) => ['search_notes', { query: queries[i % queries.length], limit: null, offset: null }]),
  );
  console.log(`search_notes round trip: median ${fmt(median(searches.map((r) => r.ms)))}, max ${fmt(Math.max(...searches.map((r) => r.ms)))}`);
} finally {
  await app.stop();
}
