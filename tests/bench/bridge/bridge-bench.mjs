#!/usr/bin/env node
// Big answers and big arguments through the bridge of the real application, timed inside the
// page: get_notes on generated vaults (10,000 and 100,000 notes by default), read_note of a 5 MB
// note, a save_image of 20 MB of bytes, and the longest stall of the GTK main loop during each.
// The stall comes from the core itself: ORVELLE_BENCH_LOOP_GAPS makes a 5 ms timer on the main
// loop write every gap above 10 ms with its monotonic time and the main thread's CPU time in it,
// which this script (same clock) cuts to the span of each measured call. On a loaded machine a
// gap can be long while the thread was only waiting for a core; the busy part is the stall the
// code causes. A SHA-256 of each answer lets two builds be compared byte
// for byte.
//
//   ORVELLE_APP=build/release/orvelle ORVELLE_GEN=build/release/tests/bench/generator/orvelle-gen-vault \
//     xvfb-run -a -s '-screen 0 1400x1000x24' node tests/bench/bridge/bridge-bench.mjs [sizes]
//
// `sizes` is a comma-separated list of note counts (default "10000,100000"). Vaults are generated
// once under the temporary folder (ORVELLE_BENCH_VAULTS overrides it) and reused. To compare two
// builds in one run, ORVELLE_BENCH_BEFORE names the earlier executable: every figure is then
// printed for it first ("before") and for ORVELLE_APP ("after"), on the same vaults.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { APP, startApp, waitFor, freshHome } from '../../e2e/lib/app.mjs';

const sizes = (process.argv[2] ?? '10000,100000').split(',').map(Number);
const generator = process.env.ORVELLE_GEN;
if (!generator) throw new Error('set ORVELLE_GEN to the orvelle-gen-vault tool');
const vaultRoot = process.env.ORVELLE_BENCH_VAULTS ?? os.tmpdir();

const BIG_NOTE = 'Bridge bench big note.md';
const BIG_NOTE_BYTES = 5 * 1024 * 1024;
const IMAGE_BYTES = 20 * 1024 * 1024;

// The same 5 MB note in every run, so its read_note answer hashes the same across builds.
function bigNoteText() {
  const head =
    '---\nid: 00000000-0000-4000-8000-000000000005\ntitle: Bridge bench big note\ntags:\n- bench\n' +
    'pinned: false\ncreated: 2024-01-01T00:00:00+00:00\nmodified: 2024-01-01T00:00:00+00:00\n---\n' +
    '# Bridge bench big note\n\n';
  const line = 'A long line of the big note with "quotes", a tab\tand text 日本語 to escape. ';
  let body = '';
  while (head.length + body.length < BIG_NOTE_BYTES) body += line + '\n';
  return head + body;
}

function vaultFor(notes) {
  const vault = path.join(vaultRoot, `orvelle-bridge-bench-${notes}`);
  if (!fs.existsSync(path.join(vault, '.orvelle'))) {
    fs.rmSync(vault, { recursive: true, force: true });
    execFileSync(generator, ['--notes', String(notes), '--seed', '1', '--out', vault], { stdio: 'inherit' });
  }
  // Attachments of earlier runs would only grow the vault.
  fs.rmSync(path.join(vault, 'attachments'), { recursive: true, force: true });
  fs.writeFileSync(path.join(vault, BIG_NOTE), bigNoteText());
  return vault;
}

const nowUs = () => process.hrtime.bigint() / 1000n;

// The longest main-loop gap reported by the core between two monotonic times, and how much of
// it the main thread spent on the CPU (the rest it was waiting to be scheduled), both in ms.
function longestGap(gapsFile, fromUs, toUs) {
  if (!fs.existsSync(gapsFile)) return { gap: NaN, busy: NaN };
  let longest = { gap: 0, busy: 0 };
  for (const line of fs.readFileSync(gapsFile, 'utf8').split('\n')) {
    const fields = line.split(' ');
    // Older builds write no CPU time: their busy part reads as unknown.
    if (fields.length !== 2 && fields.length !== 3) continue;
    const [at, gap, busy] = [...fields.map(BigInt), undefined];
    // A gap that ends inside the span, or that began inside it.
    if (at >= fromUs && at - gap <= toUs && Number(gap) / 1000 > longest.gap) {
      longest = { gap: Number(gap) / 1000, busy: busy === undefined ? NaN : Number(busy) / 1000 };
    }
  }
  return longest;
}

const gapText = ({ gap, busy }) => (Number.isNaN(gap) ? 'n/a' : `${gap.toFixed(1)} ms (${Number.isNaN(busy) ? '?' : busy.toFixed(1)} ms of it busy)`);

// Runs one bridge call `runs` times in the page: the time to the answer's text, the time to
// parse it, its length and its SHA-256. The message is `message`, or with `imageBytes` a
// save_image of that many pseudo-random bytes built in the page, outside the timing.
async function timedInPage(browser, { message, imageBytes, vault }, runs) {
  return browser.executeAsync(
    async (message, imageBytes, vault, runs, done) => {
      try {
        if (imageBytes) {
          // Every value from 0 to 255 appears, so the text has its real size.
          const data = new Array(imageBytes);
          let x = 12345;
          for (let j = 0; j < imageBytes; j++) {
            x = (Math.imul(x, 1103515245) + 12345) >>> 0;
            data[j] = x >>> 24;
          }
          message = JSON.stringify({ cmd: 'save_image', args: { vaultPath: vault, name: 'bench.png', data } });
        }
        const out = [];
        for (let i = 0; i < runs; i++) {
          const started = performance.now();
          const text = await window.__ORVELLE_IPC__.postMessage(message);
          const answered = performance.now();
          const reply = JSON.parse(text);
          const parsed = performance.now();
          const encoded = new TextEncoder().encode(text);
          const digest = await crypto.subtle.digest('SHA-256', encoded);
          const sha = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
          out.push({
            ms: answered - started,
            parseMs: parsed - answered,
            bytes: encoded.length,
            sha: sha.slice(0, 16),
            err: reply.err,
            value: typeof reply.ok === 'string' ? reply.ok : undefined,
          });
        }
        done({ out, messageBytes: message.length });
      } catch (e) {
        done({ failed: String(e && e.message !== undefined ? e.message : e) });
      }
    },
    message ?? null,
    imageBytes ?? 0,
    vault ?? null,
    runs,
  );
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (v) => (Number.isNaN(v) ? 'n/a' : `${v.toFixed(1)} ms`);

async function measure(browser, gapsFile, label, request, runs) {
  const from = nowUs();
  const result = await timedInPage(browser, request, runs);
  const to = nowUs();
  if (result.failed) throw new Error(`${label}: ${result.failed}`);
  const failed = result.out.find((r) => r.err != null);
  if (failed) throw new Error(`${label}: ${failed.err}`);
  const times = result.out.map((r) => r.ms);
  const parses = result.out.map((r) => r.parseMs);
  console.log(
    `${label}: median ${ms(median(times))} (min ${ms(Math.min(...times))}, max ${ms(Math.max(...times))}), ` +
      `JSON.parse ${ms(median(parses))}, answer ${(result.out[0].bytes / 1e6).toFixed(2)} MB, ` +
      `sha256 ${result.out[0].sha}, longest main-loop gap ${gapText(longestGap(gapsFile, from, to))}`,
  );
  return result;
}

const gapsFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'orvelle-gaps-')), 'gaps.txt');
process.env.ORVELLE_BENCH_LOOP_GAPS = gapsFile;
const vaults = sizes.map(vaultFor);
// A home of its own for each build: one that had to be killed leaves its instance behind.
function benchHome() {
  const home = freshHome();
  const settings = path.join(home, 'config', 'orvelle');
  fs.mkdirSync(settings, { recursive: true, mode: 0o700 });
  fs.writeFileSync(
    path.join(settings, 'config.json'),
    JSON.stringify({ vaults: vaults.map((v, i) => ({ path: v, name: `bench ${sizes[i]}` })) }),
  );
  return home;
}

const builds = process.env.ORVELLE_BENCH_BEFORE
  ? [
      ['before', process.env.ORVELLE_BENCH_BEFORE],
      ['after', APP],
    ]
  : [['', APP]];
try {
  for (const [build, binary] of builds) {
    if (build) console.log(`${build}: ${binary}`);
    await runBuild(binary);
  }
} finally {
  fs.rmSync(path.dirname(gapsFile), { recursive: true, force: true });
}

async function runBuild(binary) {
  const home = benchHome();
  const app = await startApp({ home, binary });
  try {
    const { browser } = app;
    await waitFor(() => browser.execute(() => document.readyState === 'complete' && !!window.__ORVELLE_IPC__));
    await browser.setTimeout({ script: 600_000 });
    console.log(`cores: ${os.cpus().length}, load average: ${os.loadavg()[0].toFixed(1)}`);

    const idleFrom = nowUs();
    await new Promise((r) => setTimeout(r, 2000));
    console.log(`idle, 2 s: longest main-loop gap ${gapText(longestGap(gapsFile, idleFrom, nowUs()))}`);

    for (let i = 0; i < sizes.length; i++) {
      const vault = vaults[i];
      const call = (cmd, args) => JSON.stringify({ cmd, args });
      const opened = await timedInPage(browser, { message: call('open_vault', { path: vault, requireExisting: false, expected: null }) }, 1);
      if (opened.failed || opened.out[0].err) throw new Error(opened.failed ?? opened.out[0].err);
      // Let the first index fill finish, so it does not run under the figures.
      await timedInPage(browser, { message: call('reindex', {}) }, 1);
      const runs = sizes[i] >= 100000 ? 5 : 10;
      await measure(browser, gapsFile, `get_notes, ${sizes[i]} notes`, { message: call('get_notes', { notebookPath: null }) }, runs);
      if (i !== 0) continue;
      await measure(
        browser,
        gapsFile,
        'read_note, 5 MB note',
        { message: call('read_note', { vaultPath: vault, path: path.join(vault, BIG_NOTE) }) },
        10,
      );
      const image = await measure(
        browser,
        gapsFile,
        'save_image, 20 MB of bytes',
        { imageBytes: IMAGE_BYTES, vault },
        3,
      );
      console.log(`save_image message: ${(image.messageBytes / 1e6).toFixed(1)} MB of JSON`);
      const saved = path.join(vault, image.out[0].value);
      const written = fs.readFileSync(saved);
      let x = 12345;
      const expected = Buffer.alloc(IMAGE_BYTES);
      for (let j = 0; j < IMAGE_BYTES; j++) {
        x = (Math.imul(x, 1103515245) + 12345) >>> 0;
        expected[j] = x >>> 24;
      }
      console.log(`save_image wrote the bytes sent: ${written.equals(expected)} (sha256 ${crypto.createHash('sha256').update(written).digest('hex').slice(0, 16)})`);
    }
  } finally {
    await app.stop();
    // The home holds the index of every vault: hundreds of megabytes at 100,000 notes.
    fs.rmSync(home, { recursive: true, force: true });
  }
}
