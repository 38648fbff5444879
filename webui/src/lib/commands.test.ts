import { afterEach, describe, expect, it } from 'vitest';
import { COMMAND_NAMES } from '$lib/generated/commands';
import * as api from './commands';
import { installFakeHost } from './testing/fakeHost';

let host: ReturnType<typeof installFakeHost> | null = null;

afterEach(() => {
  host?.uninstall();
  host = null;
});

const meta = {
  id: 'n1',
  title: 'A',
  tags: [],
  pinned: false,
  created: '2024-01-01T00:00:00Z',
  modified: '2024-01-01T00:00:00Z',
};

type Row = [string, () => Promise<unknown>, string, Record<string, unknown>];

// One row per call: the wrapper call, the command it must send and the exact arguments.
const rows: Row[] = [
  ['no arguments', () => api.getAppConfig(), 'get_app_config', {}],
  [
    'openVault without options',
    () => api.openVault('/v'),
    'open_vault',
    { path: '/v', requireExisting: false, expected: null },
  ],
  [
    'openVault with options',
    () => api.openVault('/v', { existing: true, expected: { path: '/old', bookmarkId: null } }),
    'open_vault',
    { path: '/v', requireExisting: true, expected: { path: '/old', bookmarkId: null } },
  ],
  [
    'createDailyNote without a date',
    () => api.createDailyNote('/v'),
    'create_daily_note',
    { vaultPath: '/v', date: null },
  ],
  [
    'getTasks without a note',
    () => api.getTasks(),
    'get_tasks',
    { notePath: null, packed: null, first: null },
  ],
  [
    'getPackedTasks without a note',
    () => api.getPackedTasks(),
    'get_tasks',
    { notePath: null, packed: true, first: null },
  ],
  [
    'getTaskScreen',
    () => api.getTaskScreen({ rows: 100, sort: 'due', hideDone: true, flagged: false }),
    'get_tasks',
    {
      notePath: null,
      packed: true,
      first: { rows: 100, sort: 'due', hideDone: true, flagged: false },
    },
  ],
  [
    'removeVault without a bookmark',
    () => api.removeVault('/v'),
    'remove_vault',
    { path: '/v', bookmarkId: null },
  ],
  [
    'restoreExternalVault without expected',
    () => api.restoreExternalVault('bm'),
    'restore_external_vault',
    { bookmarkId: 'bm', expected: null },
  ],
  [
    'setFontSize defaults preferred to false',
    () => api.setFontSize(15),
    'set_font_size',
    { size: 15, preferred: false },
  ],
  [
    'setAiSettings fills the last four with null',
    () => api.setAiSettings('openai', 'k', 'gpt', null),
    'set_ai_settings',
    {
      provider: 'openai',
      apiKey: 'k',
      model: 'gpt',
      writingStyle: null,
      baseUrl: null,
      ollamaApiKey: null,
      openaiCompatibleBaseUrl: null,
      openaiCompatibleApiKey: null,
    },
  ],
  [
    'aiAsk fills image context and expected config with null',
    () => api.aiAsk('improve', 'text', null, 'r1'),
    'ai_ask',
    {
      action: 'improve',
      text: 'text',
      customPrompt: null,
      requestId: 'r1',
      imageContext: null,
      expectedConfig: null,
    },
  ],
  [
    'createNote at the vault root sends an explicit null',
    () => api.createNote('/v', null, 'Untitled'),
    'create_note',
    { vaultPath: '/v', notebookRelative: null, title: 'Untitled' },
  ],
  ['setContentWidth Full', () => api.setContentWidth(null), 'set_content_width', { width: null }],
  [
    'saveNote passes meta as a record',
    () => api.saveNote('/v', '/v/a.md', meta, 'body', 'raw'),
    'save_note',
    { vaultPath: '/v', path: '/v/a.md', meta, body: 'body', expectedRaw: 'raw' },
  ],
  [
    'writeBytesTo converts a byte buffer',
    () => api.writeBytesTo('/out.bin', new Uint8Array([0, 127, 255])),
    'write_bytes_to',
    { destination: '/out.bin', data: [0, 127, 255] },
  ],
  [
    'writeBytesTo of an empty file sends an empty list',
    () => api.writeBytesTo('/empty', new ArrayBuffer(0)),
    'write_bytes_to',
    { destination: '/empty', data: [] },
  ],
  [
    'copyPngToClipboard converts an ArrayBuffer',
    () => api.copyPngToClipboard(new Uint8Array([137, 80, 78, 71]).buffer),
    'copy_png_to_clipboard',
    { data: [137, 80, 78, 71] },
  ],
  [
    'saveImage takes the list already converted',
    () => api.saveImage('/v', 'pasted-image.png', [1, 2]),
    'save_image',
    { vaultPath: '/v', name: 'pasted-image.png', data: [1, 2] },
  ],
  [
    'setTagStyle sends the change record',
    () => api.setTagStyle('/v', 'work', { kind: 'reset', value: null }),
    'set_tag_style',
    { vaultPath: '/v', tag: 'work', change: { kind: 'reset', value: null } },
  ],
  [
    'restoreNote always sends destNotebook',
    () => api.restoreNote('/v', '/v/.orvelle/trash/x.md'),
    'restore_note',
    { vaultPath: '/v', trashPath: '/v/.orvelle/trash/x.md', destNotebook: null },
  ],
  [
    'ackPendingOpenFile sends the integer id',
    () => api.ackPendingOpenFile(3),
    'ack_pending_open_file',
    { id: 3 },
  ],
];

describe('command wrappers', () => {
  it.each(rows)('%s', async (_label, call, cmd, args) => {
    host = installFakeHost();
    await call();
    expect(host.posted).toHaveLength(1);
    expect(host.posted[0]).toEqual({ cmd, args });
    // Every key the core expects is present, nulls included.
    expect(Object.keys(host.posted[0]!.args).sort()).toEqual(Object.keys(args).sort());
  });

  it('sends all 26 general settings keys', async () => {
    host = installFakeHost();
    const settings = {
      compactNotes: false,
      timeFormat: '24h',
      weekStart: 'sunday',
      dailyTitleFormat: 'iso',
      gpuAcceleration: true,
      autostart: false,
      pdfPreview: false,
      pdfHeight: 600,
      titleMode: 'input',
      hideTitleInBody: false,
      showLineNumbers: false,
      showLinkArrows: true,
      defaultViewMode: false,
      newNotesInSourceMode: false,
      showTrayIcon: false,
      closeToTray: false,
      enableWikiLinks: true,
      showNoteDates: true,
      showNoteSwitcher: false,
      startupView: 'all' as const,
      restoreLastSession: false,
      showAllNotes: true,
      showQuickAccess: true,
      showTasks: true,
      showDailyNotes: true,
      showTrash: true,
    };
    await api.setGeneralSettings(settings);
    expect(Object.keys(host.posted[0]!.args)).toHaveLength(26);
    expect(host.posted[0]!.args).toEqual(settings);
  });

  it('returns the reply unchanged and passes errors through as text', async () => {
    host = installFakeHost((message) => {
      if (message.cmd === 'count_root_notes') return 7;
      throw 'Vault path does not exist';
    });
    await expect(api.countRootNotes()).resolves.toBe(7);
    await expect(api.getNotebooks()).rejects.toBe('Vault path does not exist');
  });

  it('offers 105 wrappers, each for a command of the table', () => {
    const names = Object.keys(api.commands);
    expect(names).toHaveLength(105);
    expect(Object.isFrozen(api.commands)).toBe(true);
    const camel = new Set(
      COMMAND_NAMES.map((name) => name.replace(/_([a-z])/g, (_m, c: string) => c.toUpperCase())),
    );
    for (const name of names) expect(camel.has(name)).toBe(true);
  });

  it('refuses byte lists with values that are no byte instead of corrupting them', async () => {
    host = installFakeHost();
    await expect(api.writeBytesTo('/out', [1, 256])).rejects.toBe(
      'Byte data must hold integers from 0 to 255',
    );
    await expect(api.writeBytesTo('/out', [1.5])).rejects.toBeTypeOf('string');
    expect(host.posted).toEqual([]);
  });
});
