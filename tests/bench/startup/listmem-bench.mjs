#!/usr/bin/env node
// The web process's memory over repeated full refreshes of the note list, to tell a list the
// page keeps alive from memory the engine has not given back yet. After the first row it prints
// the proportional set size after each refresh; then the same number of bare `get_notes` calls
// whose answers the page parses and drops. With JSC_useDollarVM=1 in the environment the page
// gets `$vm`, and a full collection runs before every reading.
//
//   ORVELLE_APP=build/release/orvelle xvfb-run -a -s '-screen 0 1400x1000x24' \
//     node tests/bench/startup/listmem-bench.mjs <vault> [refreshes]
// The bench adds and removes files named bench-refresh-*.md in the vault.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from '../../e2e/lib/app.mjs';
import { homeOpening, refreshWithNewNote, waitForFirstRow, webPss as pss } from '../lib/figures.mjs';

const vault = path.resolve(process.argv[2] ?? '');
const refreshCount = Number(process.argv[3] ?? 5);
if (!fs.existsSync(vault)) throw new Error('usage: listmem-bench.mjs <vault> [refreshes]');

const home = homeOpening(vault);

console.log(`vault: ${vault}, cores: ${os.cpus().length}, load: ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
const app = await startApp({ home });
const b = app.browser;
try {
  await b.setTimeout({ script: 300_000 });
  await waitForFirstRow(b, 300_000);
  await waitFor(() => b.execute(() => document.querySelector('.notebook-row') !== null), {
    timeout: 300_000,
    interval: 500,
  });
  const collector = await b.execute(() => typeof globalThis.$vm?.gc === 'function');
  console.log(`full collection before each reading: ${collector ? 'yes' : 'no ($vm missing)'}`);
  const settle = async () => {
    await new Promise((r) => setTimeout(r, 2000));
    if (collector) await b.execute(() => globalThis.$vm.gc());
    await new Promise((r) => setTimeout(r, 1000));
    return pss();
  };
  const figures = [`loaded ${(await settle()).toFixed(0)}`];
  for (let i = 0; i < refreshCount; i++) {
    await refreshWithNewNote(b, vault, i);
    figures.push(`${(await settle()).toFixed(0)}`);
  }
  console.log(`web process PSS (MB) over full list refreshes: ${figures.join(', ')}`);
  const bare = [];
  for (let i = 0; i < refreshCount; i++) {
    await b.executeAsync((done) => {
      window.__ORVELLE_IPC__
        .postMessage(JSON.stringify({ cmd: 'get_notes', args: { notebookPath: null } }))
        .then((answer) => done(JSON.parse(answer).ok.length));
    });
    bare.push(`${(await settle()).toFixed(0)}`);
  }
  console.log(`web process PSS (MB) over bare get_notes calls, parsed and dropped: ${bare.join(', ')}`);
} finally {
  await app.stop();
  for (const file of fs.readdirSync(vault)) {
    if (file.startsWith('bench-refresh-')) fs.rmSync(path.join(vault, file), { force: true });
  }
  fs.rmSync(home, { recursive: true, force: true });
}
console.log(`load after: ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
