import { describe, expect, it, vi } from 'vitest';
import type { AppConfig, VaultConfig } from '$lib/records';
import {
  INVALID_ACTIVATION,
  VaultSwitchController,
  type SwitchHooks,
  type SwitchTarget,
} from './vaultSwitchController';
import type { VaultIdentity } from './vaultIdentity';

const vault = (path: string, bookmark: string | null = null) =>
  ({ path, name: '', bookmark_id: bookmark }) as VaultConfig;
const config = (
  active: string,
  bookmark: string | null = null,
  vaults = [vault(active, bookmark)],
) => ({ active_vault: active, active_bookmark_id: bookmark, vaults }) as AppConfig;

interface Setup {
  current?: VaultIdentity | null;
  acquire?: 'release' | 'null' | 'throws';
  answer?: unknown;
  openFails?: string;
  // Moves the active vault when the step of that name runs.
  moveDuring?: 'prepare' | 'acquire';
}

function harness(setup: Setup = {}) {
  const log: string[] = [];
  let current: VaultIdentity | null =
    setup.current === undefined ? { path: '/a', bookmarkId: null } : setup.current;
  const move = () => (current = { path: '/elsewhere', bookmarkId: null });
  const open = vi.fn((target: SwitchTarget, expected: VaultIdentity) => {
    log.push(`open:${target.path}:${target.existing}:${expected.path}`);
    if (setup.openFails) return Promise.reject(new Error(setup.openFails));
    return Promise.resolve((setup.answer ?? config(target.path, target.bookmarkId)) as AppConfig);
  });
  const hooks: SwitchHooks = {
    current: () => current,
    busy: (flag) => log.push(`busy:${flag}`),
    acquire: () => {
      log.push('acquire');
      if (setup.moveDuring === 'acquire') move();
      if (setup.acquire === 'null') return Promise.resolve(null);
      if (setup.acquire === 'throws') return Promise.reject(new Error('lock failed'));
      return Promise.resolve(() => void log.push('release'));
    },
    open,
    commit: (c: AppConfig) => Promise.resolve(void log.push(`commit:${c.active_vault}`)),
    manage: () => Promise.resolve(void log.push('manage')),
  };
  const controller = new VaultSwitchController(hooks);
  const prepare = (target: { path: string; bookmarkId: string | null } | null) => () => {
    log.push('prepare');
    if (setup.moveDuring === 'prepare') move();
    return Promise.resolve(target ? { ...target, existing: false } : null);
  };
  return { controller, hooks, log, prepare, open };
}

describe('VaultSwitchController', () => {
  const rows: Array<{
    name: string;
    setup?: Setup;
    run: (h: ReturnType<typeof harness>) => Promise<unknown>;
    outcome?: string;
    error?: string;
    log: string[];
  }> = [
    {
      name: 'switching to another saved vault opens it, commits and releases',
      run: (h) => h.controller.switchTo(vault('/b')),
      outcome: 'done',
      log: ['busy:true', 'acquire', 'open:/b:true:/a', 'commit:/b', 'release', 'busy:false'],
    },
    {
      name: 'the vault that is already active ends at once without saving or the core',
      run: (h) => h.controller.switchTo(vault('/a')),
      outcome: 'done',
      log: ['busy:true', 'busy:false'],
    },
    {
      name: 'no active vault is stale before anything runs',
      setup: { current: null },
      run: (h) => h.controller.switchTo(vault('/b')),
      outcome: 'stale',
      log: [],
    },
    {
      name: 'a cancelled folder dialog is cancelled and releases the busy mark',
      run: (h) => h.controller.add(h.prepare(null)),
      outcome: 'cancelled',
      log: ['busy:true', 'prepare', 'busy:false'],
    },
    {
      name: 'adding a folder opens it as a new vault',
      run: (h) => h.controller.add(h.prepare({ path: '/new', bookmarkId: null })),
      outcome: 'done',
      log: [
        'busy:true',
        'prepare',
        'acquire',
        'open:/new:false:/a',
        'commit:/new',
        'release',
        'busy:false',
      ],
    },
    {
      name: 'the same folder spelled differently is a different vault',
      run: (h) => h.controller.add(h.prepare({ path: '/A', bookmarkId: null })),
      outcome: 'done',
      log: [
        'busy:true',
        'prepare',
        'acquire',
        'open:/A:false:/a',
        'commit:/A',
        'release',
        'busy:false',
      ],
    },
    {
      name: 'a vault change during the dialog is stale',
      setup: { moveDuring: 'prepare' },
      run: (h) => h.controller.add(h.prepare({ path: '/new', bookmarkId: null })),
      outcome: 'stale',
      log: ['busy:true', 'prepare', 'busy:false'],
    },
    {
      name: 'a vault change during the guard is stale and still releases',
      setup: { moveDuring: 'acquire' },
      run: (h) => h.controller.switchTo(vault('/b')),
      outcome: 'stale',
      log: ['busy:true', 'acquire', 'release', 'busy:false'],
    },
    {
      name: 'an editor that cannot save blocks the change',
      setup: { acquire: 'null' },
      run: (h) => h.controller.switchTo(vault('/b')),
      outcome: 'blocked',
      log: ['busy:true', 'acquire', 'busy:false'],
    },
    {
      name: 'manage leaves for the setup screen under the guard',
      run: (h) => h.controller.manage(),
      outcome: 'done',
      log: ['busy:true', 'acquire', 'manage', 'release', 'busy:false'],
    },
    {
      name: 'a refused open fails with the core text and commits nothing',
      setup: { openFails: 'The active vault changed. Reopen the vault menu before switching.' },
      run: (h) => h.controller.switchTo(vault('/b')),
      error: 'The active vault changed. Reopen the vault menu before switching.',
      log: ['busy:true', 'acquire', 'open:/b:true:/a', 'release', 'busy:false'],
    },
    {
      name: 'an answer naming another vault is refused',
      setup: { answer: config('/c') },
      run: (h) => h.controller.switchTo(vault('/b')),
      error: INVALID_ACTIVATION,
      log: ['busy:true', 'acquire', 'open:/b:true:/a', 'release', 'busy:false'],
    },
    {
      name: 'an answer without a vault list is refused',
      setup: { answer: { active_vault: '/b', active_bookmark_id: null } },
      run: (h) => h.controller.switchTo(vault('/b')),
      error: INVALID_ACTIVATION,
      log: ['busy:true', 'acquire', 'open:/b:true:/a', 'release', 'busy:false'],
    },
    {
      name: 'a plain vault and an external one at the same path are different vaults',
      run: (h) => h.controller.switchTo(vault('/a', 'bm-1')),
      outcome: 'done',
      log: ['busy:true', 'acquire', 'open:/a:true:/a', 'commit:/a', 'release', 'busy:false'],
    },
    {
      name: 'a failing guard still clears the busy mark',
      setup: { acquire: 'throws' },
      run: (h) => h.controller.switchTo(vault('/b')),
      error: 'lock failed',
      log: ['busy:true', 'acquire', 'busy:false'],
    },
  ];

  it.each(rows)('$name', async (row) => {
    const h = harness(row.setup);
    const result = row.run(h);
    if (row.error) await expect(result).rejects.toThrow(row.error);
    else await expect(result).resolves.toBe(row.outcome);
    expect(h.log).toEqual(row.log);
    expect(h.controller.isRunning).toBe(false);
  });

  it('answers busy to a second change while one runs', async () => {
    const h = harness();
    let finish = () => {};
    h.hooks.acquire = () =>
      new Promise((resolve) => {
        finish = () => resolve(() => {});
      });
    const first = h.controller.switchTo(vault('/b'));
    await expect(h.controller.switchTo(vault('/c'))).resolves.toBe('busy');
    await Promise.resolve();
    finish();
    await expect(first).resolves.toBe('done');
    expect(h.open).toHaveBeenCalledTimes(1);
  });

  it('clears the running mark even when the release throws', async () => {
    const h = harness();
    let throws = true;
    h.hooks.acquire = () =>
      Promise.resolve(() => {
        if (throws) {
          throws = false;
          throw new Error('release failed');
        }
      });
    await expect(h.controller.switchTo(vault('/b'))).rejects.toThrow('release failed');
    expect(h.controller.isRunning).toBe(false);
    await expect(h.controller.switchTo(vault('/b'))).resolves.toBe('done');
  });
});
