#!/usr/bin/env node
// Pasting a large image from the X clipboard into the open note of the real application, not a
// test: the time from the Ctrl+V key to the attachment lying complete under
// .orvelle/attachments, and to the image showing in the editor.
//
//   ORVELLE_APP=build/release/orvelle xvfb-run -a -s '-screen 0 1400x1000x24' \
//     node tests/e2e/bench/paste-image.mjs [megabytes] [runs] [xclip|app]
//
// The clipboard is owned by xclip (default) or by the application itself through
// copy_image_to_clipboard, which GTK then serves as PNG.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { freshHome, invoke, startApp, waitFor } from '../lib/app.mjs';
import { png } from '../lib/png.mjs';
import { clickButton, mainPage, makeVault, noteText, presetDialogAnswers, waitForStart, writeSettings } from '../lib/ui.mjs';

const megabytes = Number(process.argv[2] ?? 20);
const runs = Number(process.argv[3] ?? 3);
const owner = process.argv[4] ?? 'xclip';
if (!process.env.DISPLAY) throw new Error('run under xvfb-run: xclip and the app share the display');

// Random pixels stored without compression: the file is as large as its pixels.
const side = Math.ceil(Math.sqrt((megabytes * 1e6) / 3));
const picture = png(side, side, { noise: true });
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvelle-paste-bench-'));
const planted = path.join(scratch, 'planted.png');
fs.writeFileSync(planted, picture);

const results = [];
try {
  for (let run = 0; run < runs; run++) {
    const home = freshHome();
    const vault = makeVault(path.join(home, 'Notes'), { 'Plan.md': noteText('Plan', 'First line.') });
    writeSettings(home, { theme: 'light' });
    const app = await startApp({ home });
    const xclip =
      owner === 'xclip'
        ? spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'image/png', '-i', planted], { stdio: 'ignore' })
        : null;
    try {
      const b = app.browser;
      await waitForStart(b);
      presetDialogAnswers(home, vault);
      await clickButton(b, 'Open Notes Folder');
      await (await mainPage(b)).waitForExist({ timeout: 10_000 });
      await (await b.$('.note-row*=Plan')).click();
      await (await b.$('.rich-editor .ProseMirror')).waitForExist({ timeout: 10_000 });
      await waitFor(() => b.execute(() => document.querySelector('.rich-editor')?.dataset.loading === 'false'));
      await (await b.$('.ProseMirror')).click();
      await b.keys(['Control', 'End']);
      await b.keys(['Control']);
      if (owner === 'app') {
        // Only files of the vault may be copied.
        const inVault = path.join(vault, 'planted.png');
        fs.copyFileSync(planted, inVault);
        const placed = await invoke(b, 'copy_image_to_clipboard', { path: inVault });
        if (!placed.ok) throw new Error(`copy_image_to_clipboard: ${placed.err}`);
      }
      const folder = path.join(vault, '.orvelle', 'attachments');
      // Failures of the paste are logged by the page; keep them to explain a run that stalls.
      await b.execute(() => {
        window.__pasteErrors = [];
        const log = console.error;
        console.error = (...args) => {
          window.__pasteErrors.push(`${Math.round(performance.now() - (window.__pasteStart ?? 0))} ms: ${args.map(String).join(' ')}`);
          log(...args);
        };
      });
      const start = performance.now();
      await b.execute(() => (window.__pasteStart = performance.now()));
      await b.keys(['Control', 'v']);
      await b.keys(['Control']);
      let stored = null;
      await waitFor(
        () => {
          // The store writes a hidden temporary file first and renames it when complete.
          const names = fs.existsSync(folder) ? fs.readdirSync(folder).filter((n) => !n.startsWith('.')) : [];
          if (names.length === 0) return false;
          stored = path.join(folder, names[0]);
          return true;
        },
        { timeout: 40_000, interval: 20 },
      ).catch(async (error) => {
        throw new Error(`${error.message}; the page logged ${JSON.stringify(await b.execute(() => window.__pasteErrors))}`);
      });
      const savedMs = performance.now() - start;
      await waitFor(() => b.execute(() => document.querySelector('.ProseMirror img')?.complete === true), { timeout: 120_000, interval: 20 });
      const shownMs = performance.now() - start;
      results.push({ savedMs, shownMs, bytes: fs.statSync(stored).size });
      console.log(`run ${run + 1}: attachment saved ${savedMs.toFixed(0)} ms, image shown ${shownMs.toFixed(0)} ms, ${fs.statSync(stored).size} bytes`);
    } finally {
      if (xclip && xclip.exitCode === null) process.kill(xclip.pid);
      await app.stop();
      fs.rmSync(home, { recursive: true, force: true, maxRetries: 5 });
    }
  }
} finally {
  fs.rmSync(scratch, { recursive: true, force: true });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
console.log(
  `paste (${owner} owning the clipboard) of a ${(picture.length / 1e6).toFixed(1)} MB PNG, ${runs} runs, ${os.cpus().length} cores, load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}: ` +
    `saved median ${median(results.map((r) => r.savedMs)).toFixed(0)} ms, shown median ${median(results.map((r) => r.shownMs)).toFixed(0)} ms`,
);
