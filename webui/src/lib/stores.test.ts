import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import type { AppConfig, VaultConfig } from '$lib/records';
import { navHistory } from './navHistory';
import {
  activeNote,
  activeNotePath,
  activeVaultEntry,
  appConfig,
  applyEditorMode,
  compareTitles,
  editorMode,
  livePreviewMode,
  newNoteEditorMode,
  notes,
  outlineWidth,
  resolveTheme,
  sidebarWidth,
  sortMode,
  sourceMode,
  syncState,
  tags,
  theme,
  viewMode,
  customThemes,
} from './stores';
import { ResetRepeat, resetVaultState } from './vaultReset';
import { applyVaultLayout, collectVaultState } from './vaultLayout';

function vault(path: string, bookmark_id: string | null = null): VaultConfig {
  return {
    mcp_grant_id: null,
    path,
    name: path,
    bookmark_id,
    sync_provider: null,
    webdav_url: null,
    webdav_username: null,
    webdav_password: null,
    sync_on_open: false,
    sync_on_change: false,
    sync_interval_minutes: 0,
    sync_folder_requests: 0,
    last_sync_time: null,
    last_backup_time: null,
  };
}

function config(patch: Partial<AppConfig>): AppConfig {
  return {
    vaults: [],
    active_vault: null,
    active_bookmark_id: null,
    system_light_theme: 'light',
    system_dark_theme: 'dark',
    custom_themes: [],
    new_note_editor_mode: null,
    new_notes_in_source_mode: false,
    ...patch,
  } as AppConfig;
}

const customTheme = {
  id: 'custom-1700000000000',
  name: 'Mine',
  is_dark: true,
  colors: {
    bg_primary: '#000000',
    bg_secondary: '#111111',
    bg_tertiary: '#222222',
    bg_hover: '#333333',
    bg_active: '#444444',
    bg_editor: '#000000',
    text_primary: '#eeeeee',
    text_secondary: '#aaaaaa',
    border_color: '#555555',
  },
};

describe('editor mode', () => {
  it('is rich whenever source mode is off', () => {
    sourceMode.set(false);
    livePreviewMode.set(true);
    expect(get(editorMode)).toBe('rich');
  });

  it('applyEditorMode keeps the text mode across a switch to rich', () => {
    applyEditorMode('live');
    expect([get(sourceMode), get(livePreviewMode), get(editorMode)]).toEqual([true, true, 'live']);
    applyEditorMode('rich');
    expect([get(sourceMode), get(livePreviewMode)]).toEqual([false, true]);
    applyEditorMode('source');
    expect([get(sourceMode), get(livePreviewMode), get(editorMode)]).toEqual([
      true,
      false,
      'source',
    ]);
    applyEditorMode('wysiwyg');
    expect(get(editorMode)).toBe('source');
  });

  it.each([
    [null, 'rich'],
    [config({}), 'rich'],
    [config({ new_notes_in_source_mode: true }), 'source'],
    [config({ new_note_editor_mode: 'live', new_notes_in_source_mode: false }), 'live'],
    [config({ new_note_editor_mode: 'rich', new_notes_in_source_mode: true }), 'rich'],
  ])('newNoteEditorMode of %o is %s', (cfg, expected) => {
    expect(newNoteEditorMode(cfg)).toBe(expected);
  });
});

describe('resolveTheme', () => {
  it.each([
    ['nord', config({}), false, 'nord'],
    ['system', config({}), false, 'light'],
    ['system', config({}), true, 'dark'],
    ['system', config({ system_dark_theme: 'dracula' }), true, 'dracula'],
    ['system', config({ system_light_theme: 'sepia' }), false, 'sepia'],
    ['system', config({ system_dark_theme: 'custom-99' }), true, 'dark'],
    ['system', config({ system_dark_theme: '' }), true, 'dark'],
    [
      'system',
      config({ system_dark_theme: customTheme.id, custom_themes: [customTheme] }),
      true,
      customTheme.id,
    ],
    ['system', null, true, 'dark'],
  ])('%s with %o, dark %s resolves to %s', (setting, cfg, dark, expected) => {
    expect(resolveTheme(setting, cfg, dark)).toBe(expected);
  });

  it('customThemes follows the settings', () => {
    appConfig.set(config({ custom_themes: [customTheme] }));
    expect(get(customThemes)).toEqual([customTheme]);
    appConfig.set(null);
    expect(get(customThemes)).toEqual([]);
    theme.set('system');
  });
});

describe('activeVaultEntry', () => {
  const plain = vault('/v');
  const bookmarked = vault('/v', 'bm1');
  it.each([
    [null, null],
    [config({ vaults: [plain] }), null],
    [config({ vaults: [bookmarked, plain], active_vault: '/v' }), plain],
    [
      config({ vaults: [plain, bookmarked], active_vault: '/v', active_bookmark_id: 'bm1' }),
      bookmarked,
    ],
    [config({ vaults: [plain], active_vault: '/v', active_bookmark_id: 'bm1' }), null],
    [config({ vaults: [plain], active_vault: '/w' }), null],
  ])('%o gives %o', (cfg, expected) => {
    expect(activeVaultEntry(cfg)).toEqual(expected);
  });
});

describe('compareTitles', () => {
  it('compares numbers by value', () => {
    expect(compareTitles('Note 2', 'Note 10')).toBeLessThan(0);
    expect(compareTitles('b', 'a')).toBeGreaterThan(0);
  });
});

describe('resetVaultState', () => {
  function dirty() {
    notes.set([{ path: '/v/a.md', relative_path: 'a.md', meta: {} as never, preview: '' }]);
    tags.set([['work', 2]]);
    activeNotePath.set('/v/a.md');
    activeNote.set({ path: '/v/a.md' } as never);
    viewMode.set('trash');
    sortMode.set('title');
    syncState.set({ running: true, error: 'x', result: null });
    sidebarWidth.set(333);
    navHistory.push('/v/a.md');
  }

  it('returns the vault stores to their initial values and keeps the layout', () => {
    dirty();
    resetVaultState('/v', null, ResetRepeat.Force);
    expect(get(notes)).toEqual([]);
    expect(get(tags)).toEqual([]);
    expect(get(activeNotePath)).toBeNull();
    expect(get(activeNote)).toBeNull();
    expect(get(viewMode)).toBe('all');
    expect(get(sortMode)).toBe('modified');
    expect(get(syncState)).toEqual({ running: false, error: null, result: null });
    expect(get(navHistory).stack).toEqual([]);
    expect(get(sidebarWidth)).toBe(333);
  });

  it('skips a repeated reset for the same vault unless forced', () => {
    resetVaultState('/same', 'b', ResetRepeat.Force);
    dirty();
    resetVaultState('/same', 'b');
    expect(get(viewMode)).toBe('trash');
    resetVaultState('/same', null);
    expect(get(viewMode)).toBe('all');
    dirty();
    resetVaultState('/same', null, ResetRepeat.Force);
    expect(get(viewMode)).toBe('all');
  });
});

describe('vault layout', () => {
  it.each([
    [900, 500],
    [100, 160],
    [300, 300],
  ])('a restored outline width of %i becomes %i', (stored, expected) => {
    applyVaultLayout({ outline_width: stored });
    expect(get(outlineWidth)).toBe(expected);
  });

  it('leaves the outline width when the stored one is missing or not a number', () => {
    outlineWidth.set(250);
    applyVaultLayout({ outline_width: 'wide' as never });
    applyVaultLayout({});
    expect(get(outlineWidth)).toBe(250);
  });

  it('keeps a sort mode the rules do not know out of the store', () => {
    sortMode.set('created');
    applyVaultLayout({ sort_mode: 'size' });
    expect(get(sortMode)).toBe('created');
    applyVaultLayout({ sort_mode: 'custom' });
    expect(get(sortMode)).toBe('custom');
  });

  it('writes every field of the saved state', () => {
    expect(Object.keys(collectVaultState())).toEqual([
      'last_open_note',
      'sidebar_width',
      'notelist_width',
      'outline_width',
      'sidebar_collapsed',
      'notelist_collapsed',
      'collapsed_notebooks',
      'notebook_sort_mode',
      'notebook_order',
      'note_order',
      'sort_mode',
      'last_view_mode',
      'last_notebook',
      'last_tag',
      'tasks_layout',
      'tasks_hide_completed',
      'tasks_only_flagged',
      'tasks_sort',
      'group_notes_by_date',
    ]);
  });
});
