// Memory of the real application's core around the first index fill of a generated vault: the
// proportional set size (PSS, /proc/<pid>/smaps_rollup) of the core process at start, its
// highest value while the fill runs, right after the fill (a search waits for it) and once the
// core has been idle for a while. The web processes are WebKit's and are not counted.
//
//   ORVELLE_APP=build/x/orvelle ORVELLE_GEN=build/x/tests/bench/generator/orvelle-gen-vault \
//     xvfb-run -a node tests/bench/search/first-fill-memory.mjs [notes]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { APP, startApp, waitFor, freshHome, invoke } from '../../e2e/lib/app.mjs';

const notes = Number(process.argv[2] ?? 100000);
const generator = process.env.ORVELLE_GEN;
const vault = process.env.ORVELLE_VAULT ?? path.join(os.tmpdir(), `orvelle-bridge-bench-${notes}`);
if (!fs.existsSync(path.join(vault, '.orvelle'))) {
  if (!generator) throw new Error('set ORVELLE_GEN to the orvelle-gen-vault tool');
  fs.rmSync(vault, { recursive: true, force: true });
  execFileSync(generator, ['--notes', String(notes), '--seed', '1', '--out', vault], { stdio: 'inherit' });
}

const home = freshHome();
const settings = path.join(home, 'config', 'orvelle');
fs.mkdirSync(settings, { recursive: true, mode: 0o700 });
fs.writeFileSync(path.join(settings, 'config.json'), JSON.stringify({ vaults: [{ path: vault, name: 'bench' }] }));

// The core: the process running the application binary with this run's home.
function corePid() {
  const binary = fs.realpathSync(APP);
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
      if (fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) return Number(entry);
    } catch {
      // gone, or not ours to read
    }
  }
  return null;
}

function pssMb(pid) {
  const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  return Number(rollup.match(/^Pss:\s+(\d+) kB/m)[1]) / 1024;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mb = (x) => `${x.toFixed(0)} MB`;

const app = await startApp({ home });
try {
  const { browser } = app;
  await waitFor(() => browser.execute(() => document.readyState === 'complete' && !!window.__ORVELLE_IPC__));
  await browser.setTimeout({ script: 900_000 });
  const pid = await waitFor(() => corePid());
  await sleep(2000);
  const atStart = pssMb(pid);

  let peak = atStart;
  const sampler = setInterval(() => {
    try {
      peak = Math.max(peak, pssMb(pid));
    } catch {
      // the process ended
    }
  }, 250);
  const started = Date.now();
  const opened = await invoke(browser, 'open_vault', { path: vault, requireExisting: false, expected: null });
  if (!opened.ok) throw new Error(opened.err);
  // A search of a new index answers once the first fill has ended.
  const searched = await invoke(browser, 'search_notes', { query: 'project', limit: null, offset: null });
  if (!searched.ok) throw new Error(searched.err);
  const fillSeconds = (Date.now() - started) / 1000;
  const afterFill = pssMb(pid);
  await sleep(30_000);
  clearInterval(sampler);
  const idle = pssMb(pid);

  console.log(`cores: ${os.cpus().length}, load average: ${os.loadavg()[0].toFixed(1)}, notes: ${notes}`);
  console.log(`core PSS: at start ${mb(atStart)}, peak during the fill ${mb(peak)}, ` +
    `after the fill ${mb(afterFill)}, 30 s later ${mb(idle)}; open to filled ${fillSeconds.toFixed(1)} s, ` +
    `${searched.value.total} notes match "project"`);
} finally {
  await app.stop();
}
