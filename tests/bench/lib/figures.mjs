// What the window benches share: medians for their figures and the processes the application
// started below this one (the web content process's memory).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { freshHome, waitFor } from '../../e2e/lib/app.mjs';

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

export const fmt = (xs, unit = 'ms', digits = 0) =>
  `median ${median(xs).toFixed(digits)} ${unit} (min ${Math.min(...xs).toFixed(digits)}, max ${Math.max(...xs).toFixed(digits)})`;

// Every process below pid, found through /proc.
export function descendants(pid) {
  const all = [];
  const queue = [pid];
  while (queue.length) {
    const parent = queue.shift();
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        if (ppid === parent) {
          all.push(Number(entry));
          queue.push(Number(entry));
        }
      } catch {
        // gone meanwhile
      }
    }
  }
  return all;
}

// The proportional set size of the web content process, in MB.
export function webPss() {
  for (const pid of descendants(process.pid)) {
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== 'WebKitWebProces') continue;
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      return Number(rollup.match(/^Pss:\s+(\d+) kB/m)[1]) / 1024;
    } catch {
      // gone meanwhile
    }
  }
  return NaN;
}

// The processor time the web content process has used so far, in ms: frame lengths on a loaded
// machine say more about the other work than about the page.
export function webCpuMs() {
  for (const pid of descendants(process.pid)) {
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== 'WebKitWebProces') continue;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
    } catch {
      // gone meanwhile
    }
  }
  return NaN;
}

// A fresh home whose settings open the given vault at start-up.
export function homeOpening(vault) {
  const home = freshHome();
  fs.mkdirSync(path.join(vault, '.orvelle'), { recursive: true });
  const vaultConfig = path.join(vault, '.orvelle', 'config.json');
  if (!fs.existsSync(vaultConfig)) fs.writeFileSync(vaultConfig, '{}');
  const settings = path.join(home, 'config', 'orvelle');
  fs.mkdirSync(settings, { recursive: true, mode: 0o700 });
  fs.writeFileSync(
    path.join(settings, 'config.json'),
    JSON.stringify({ vaults: [{ path: vault, name: 'bench' }], active_vault: vault }),
  );
  return home;
}

// The machine's load averages over 1, 5 and 15 minutes, for the figures' lines.
export const loadAverage = () => os.loadavg().map((l) => l.toFixed(2)).join(' ');

// Runs the builds in turn, one run of each per round, each in a home of its own opening `vault`
// and first filled by a run not counted: `once(build, home, counted)` makes a run and
// `report(round, build, load, result)` prints a counted one, with the load before it. Answers
// each build's counted results; the homes are removed at the end.
export async function buildsInTurn(vault, builds, rounds, once, report) {
  const homes = builds.map(() => homeOpening(vault));
  const all = builds.map(() => []);
  try {
    for (let i = 0; i < builds.length; i++) await once(builds[i], homes[i], false);
    for (let round = 0; round < rounds; round++) {
      for (let i = 0; i < builds.length; i++) {
        const before = loadAverage();
        const result = await once(builds[i], homes[i], true);
        all[i].push(result);
        report(round, builds[i], before, result);
      }
    }
  } finally {
    for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
  }
  return all;
}

// Makes the main page reload the list in full: a note appears from outside. Resolves once the
// page counted the refresh.
export async function refreshWithNewNote(b, vault, i) {
  const refreshes = () =>
    b.execute(() => Number(document.querySelector('.main-page')?.dataset.listRefreshes ?? 0));
  const before = await refreshes();
  fs.writeFileSync(path.join(vault, `bench-refresh-${i}.md`), `# Refresh ${i}\n\nbody\n`);
  await waitFor(async () => (await refreshes()) > before, { timeout: 120_000, interval: 100 });
}

// Waits for the note list's first row on the screen.
export function waitForFirstRow(b, timeout) {
  return waitFor(() => b.execute(() => document.querySelector('.note-list .note-row') !== null), {
    timeout,
    interval: 100,
  });
}

// What a process's PSS is made of, in MB, from /proc/<pid>/smaps: its own executable's pages, the
// other mapped files (libraries, fonts, caches), the allocator's arenas (the 64 MB-aligned heaps
// glibc gives each arena past the first), the main heap, thread stacks (a mapping right after a
// guard page) and the other anonymous mappings (big allocations, the kept compressed blocks).
export function pssSplit(pid) {
  const exe = fs.readlinkSync(`/proc/${pid}/exe`);
  const maps = [];
  let current = null;
  for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = line.match(/^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \d+\s*(.*)$/);
    if (head) {
      current = { start: BigInt(`0x${head[1]}`), end: BigInt(`0x${head[2]}`), perms: head[3], name: head[4], pss: 0 };
      maps.push(current);
    } else if (current && line.startsWith('Pss:')) {
      current.pss = Number(line.match(/(\d+)/)[1]) / 1024;
    }
  }
  const arena = 64n << 20n;
  const split = { executable: 0, files: 0, arenas: 0, heap: 0, stacks: 0, anonymous: 0 };
  let arenaCount = 0;
  let stackCount = 0;
  maps.forEach((m, i) => {
    const before = maps[i - 1];
    let kind;
    if (m.name === exe) kind = 'executable';
    else if (m.name === '[heap]') kind = 'heap';
    else if (m.name.startsWith('/') || m.name.startsWith('[vdso') || m.name.startsWith('[vvar')) kind = 'files';
    else if (m.name === '[stack]') kind = 'stacks';
    else if (m.start / arena === (m.end - 1n) / arena && (m.start % arena === 0n || (before && before.start % arena === 0n && before.end === m.start && before.name === ''))) {
      kind = 'arenas';
      if (m.start % arena === 0n) arenaCount += 1;
    } else if (before && before.perms.startsWith('---') && before.end === m.start && before.end - before.start <= 65536n && m.perms.startsWith('rw')) {
      kind = 'stacks';
      stackCount += 1;
    } else kind = 'anonymous';
    split[kind] += m.pss;
  });
  const parts = Object.entries(split).map(([k, v]) => `${k} ${v.toFixed(0)}`);
  return `${parts.join(', ')} (${arenaCount} arenas, ${stackCount} stacks)`;
}

// The first `count` notes of the vault's folders whose text passes `test`, in a stable order.
export function vaultNotesWhere(vault, count, test) {
  const found = [];
  for (const folder of fs.readdirSync(vault).sort()) {
    const dir = path.join(vault, folder);
    if (folder.startsWith('.') || !fs.statSync(dir).isDirectory()) continue;
    for (const name of fs.readdirSync(dir).sort()) {
      if (!name.endsWith('.md')) continue;
      const file = path.join(dir, name);
      if (test(fs.readFileSync(file, 'utf8'))) found.push(file);
      if (found.length === count) return found;
    }
  }
  throw new Error(`fewer than ${count} notes fit`);
}

// Prints each step's answers of every build, and whether they agree; sets the exit code.
export function reportSameAnswers(builds, results) {
  let same = true;
  for (const step of Object.keys(results[0])) {
    const first = JSON.stringify(results[0][step]);
    const agree = results.every((r) => JSON.stringify(r[step]) === first);
    same &&= agree;
    console.log(`${agree ? 'same' : 'DIFFERENT'}: ${step}`);
    for (let i = 0; i < builds.length; i++) {
      for (const line of [results[i][step]].flat()) console.log(`  ${builds[i]}: ${line}`);
    }
  }
  console.log(same ? 'every answer is the same in every build' : 'the builds answer differently');
  process.exitCode = same ? 0 : 1;
}
