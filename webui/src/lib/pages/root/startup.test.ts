import { describe, expect, it } from 'vitest';
import type { AppConfig } from '$lib/records';
import { runStartup, type StartupHost } from './startup';

type Step = keyof StartupHost;
const settings = (active: string | null, vaults: Array<[string, string | null]> = []) =>
  ({
    theme: '',
    active_vault: active,
    active_bookmark_id: null,
    vaults: vaults.map(([path, bookmark_id]) => ({ path, bookmark_id, name: '' })),
  }) as unknown as AppConfig;

function host(options: { config?: AppConfig; fail?: Step[]; query?: string; ios?: boolean } = {}) {
  const log: string[] = [];
  const published: AppConfig[] = [];
  const fails = new Set(options.fail ?? []);
  const step =
    <T>(name: Step, value: T) =>
    () => {
      log.push(name);
      if (fails.has(name)) return Promise.reject(new Error(`${name} failed`));
      return Promise.resolve(value);
    };
  const sync = (name: Step) => () => {
    log.push(name);
    if (fails.has(name)) throw new Error(`${name} failed`);
  };
  const h: StartupHost = {
    desktop: true,
    ios: options.ios ?? false,
    query: options.query ?? '',
    installMcp: step('installMcp', undefined),
    getAppConfig: step('getAppConfig', options.config ?? settings('/v', [['/v', null]])),
    openVault: (path) => {
      log.push(`openVault:${path}`);
      if (fails.has('openVault')) return Promise.reject(new Error('No such folder'));
      return Promise.resolve(settings(path, [[path, null]]));
    },
    restoreExternalVault: (id) => {
      log.push(`restoreExternalVault:${id}`);
      return Promise.resolve(settings('/ext', [['/ext', id]]));
    },
    publish: (c) => {
      log.push(`publish:${c.active_vault}`);
      published.push(c);
    },
    listenFontSize: step('listenFontSize', () => {}),
    listenScrollSetting: step('listenScrollSetting', () => {}),
    setTheme: (id) => log.push(`setTheme:${id}`),
    applyFirstFrameTheme: sync('applyFirstFrameTheme'),
    applyEditorSettings: sync('applyEditorSettings'),
    applyAccent: sync('applyAccent'),
    applyScale: step('applyScale', undefined),
    showWindow: step('showWindow', undefined),
    installFontKeys: () => {
      log.push('installFontKeys');
      return () => {};
    },
    setVaultReady: (r) => log.push(`vaultReady:${r}`),
    setStartupMessage: (key, values) =>
      log.push(`message:${key}${values ? ':' + values.error : ''}`),
    startFallback: () => {
      log.push('startFallback');
      return () => log.push('stopFallback');
    },
    errorText: (e) => (e instanceof Error ? e.message : String(e)),
    isTornDown: () => false,
    keep: () => {},
  };
  return { h, log, published };
}

const ORDER = [
  'startFallback',
  'installMcp',
  'getAppConfig',
  'publish:/v',
  'listenFontSize',
  'listenScrollSetting',
  'setTheme:system',
  'applyFirstFrameTheme',
  'applyEditorSettings',
  'applyAccent',
  'applyScale',
  'showWindow',
  'stopFallback',
  'installFontKeys',
  'openVault:/v',
  'publish:/v',
  'vaultReady:true',
  'stopFallback',
];

describe('runStartup', () => {
  it.each<{ name: string; fail?: Step[]; config?: AppConfig; expected: string[] }>([
    { name: 'runs every step in order and opens the remembered vault', expected: ORDER },
    {
      name: 'a failing MCP module is logged and the start goes on',
      fail: ['installMcp'],
      expected: ORDER,
    },
    {
      name: 'failing settings end the start, still showing the window',
      fail: ['getAppConfig'],
      expected: [
        'startFallback',
        'installMcp',
        'getAppConfig',
        'showWindow',
        'stopFallback',
        'stopFallback',
      ],
    },
    {
      name: 'a vault that cannot be opened leaves the message and no active vault',
      fail: ['openVault'],
      expected: [
        ...ORDER.slice(0, 15),
        'vaultReady:false',
        'message:startup.openFailed:No such folder',
        'publish:null',
        'stopFallback',
      ],
    },
    {
      name: 'a window that cannot be shown yet is shown at the end',
      fail: ['showWindow'],
      expected: [
        ...ORDER.slice(0, 12),
        'installFontKeys',
        'openVault:/v',
        'publish:/v',
        'vaultReady:true',
        'showWindow',
        'stopFallback',
      ],
    },
    {
      name: 'a failing scale step ends the sequence but the page still shows',
      fail: ['applyScale'],
      expected: [...ORDER.slice(0, 11), 'showWindow', 'stopFallback', 'stopFallback'],
    },
    {
      name: 'without a remembered vault nothing is opened',
      config: settings(null),
      expected: [...ORDER.slice(0, 3), 'publish:null', ...ORDER.slice(4, 14), 'stopFallback'],
    },
  ])('$name', async ({ fail, config, expected }) => {
    const { h, log } = host({ fail, config });
    await runStartup(h);
    expect(log).toEqual(expected);
  });

  it('opens an external vault by its bookmark on iOS hosts', async () => {
    const config = { ...settings('/ext', [['/ext', 'bm']]), active_bookmark_id: 'bm' };
    const { h, log } = host({ config, ios: true });
    await runStartup(h);
    expect(log).toContain('restoreExternalVault:bm');
  });

  it.each([
    ['?note=%2Fv%2Fa.md&vault=%2Fv', '/v', '/v/a.md', null],
    ['?note=%2Fw%2Fa.md&vault=%2Fw', '/w', '/w/a.md', null],
    ['?note=%2Fv%2Fa.md', '/v', null, 'startup.vaultUnavailable'],
    ['?note=%2Fx%2Fa.md&vault=%2Fx', '/v', null, 'startup.vaultUnavailable'],
  ])('a note window URL %s works on %s', async (query, active, note, message) => {
    const { h, log, published } = host({
      query,
      config: settings('/v', [
        ['/v', null],
        ['/w', 'bw'],
      ]),
    });
    const result = await runStartup(h);
    expect(result.notePath).toBe(note);
    expect(published[0]?.active_vault).toBe(active);
    if (note) {
      expect(log.some((l) => l.startsWith('openVault'))).toBe(false);
      expect(published[0]?.active_bookmark_id).toBe(active === '/w' ? 'bw' : null);
    }
    expect(log.includes(`message:${message}`)).toBe(message !== null);
  });
});
