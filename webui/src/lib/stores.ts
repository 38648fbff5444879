// The state one window shares between its components. Every window loads its own copy;
// windows learn of each other only through the core's events.
import { derived, readable, writable, type Readable } from 'svelte/store';
import { mobile } from '$lib/platform';
import type {
  AppConfig,
  NewNoteEditorMode,
  NoteContent,
  NoteListItem,
  NotebookNode,
  TagCount,
  TagStyle,
  VaultConfig,
} from '$lib/records';

/** The built-in theme ids whose palettes are dark. */
export const DARK_THEMES: readonly string[] = [
  'dark',
  'solarized-dark',
  'catppuccin',
  'nord',
  'tokyo-night',
  'github-dark',
  'dracula',
  'blueberry',
  'forest-green',
  'gruvbox',
  'midnight-tide',
  'cherry-blossom',
  'synthwave',
  'ember',
  'moonlit',
  'dark-coffee',
  'crimson',
  'material-dark',
  'monokai',
  'rose-pine',
  'everforest',
  'horizon',
  'cyberpunk',
  'black',
  'one-dark',
  'matrix',
  'amber-crt',
  'deep-ocean',
  'graphite',
  'nebula',
  'wine',
  'jade',
];

// Settings, platform and updates.

/** The settings as last received from the core, patched after saved changes. */
export const appConfig = writable<AppConfig | null>(null);

/**
 * Applies a saved change to the settings. The record is changed in place, for code that kept
 * it, and published as a new object: a reader that derives from the store compares by
 * identity and would keep showing the old values otherwise.
 */
export function patchAppConfig(change: (config: AppConfig) => void): void {
  appConfig.update((config) => {
    if (!config) return config;
    change(config);
    return { ...config };
  });
}
/** The user's own themes. */
export const customThemes = derived(appConfig, (config) => config?.custom_themes ?? []);
/** The chosen theme: "system" or a theme id. */
export const theme = writable<string>('system');
/** The install type: "android" on mobile hosts, else the core's answer. */
export const installType = writable<string>('native');
/** The core's mobile answer; stays at the platform flag when the call fails. */
export const platformIsMobile = writable<boolean>(mobile);
/** A newer release with its notes, or null. */
export const updateAvailable = writable<{ version: string; body: string } | null>(null);
/** The same store under the name the title bar and Settings dialog use. */
export const globalUpdateAvailable = updateAvailable;
/** Handle of the desktop update check, used to download and install. */
export const globalUpdateObj = writable<unknown>(null);

const DARK_QUERY = '(prefers-color-scheme: dark)';

/** Whether the system asks for a dark appearance, followed while the window lives. */
export const systemPrefersDark: Readable<boolean> = readable(false, (set) => {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return;
  const query = window.matchMedia(DARK_QUERY);
  set(query.matches);
  const onChange = (event: MediaQueryListEvent) => set(event.matches);
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
});

/** The theme id to show for a setting, the settings record and the system appearance. */
export function resolveTheme(
  setting: string,
  config: AppConfig | null,
  prefersDark: boolean,
): string {
  if (setting !== 'system') return setting;
  const fallback = prefersDark ? 'dark' : 'light';
  const candidate = (prefersDark ? config?.system_dark_theme : config?.system_light_theme) ?? '';
  if (candidate === '') return fallback;
  if (
    candidate.startsWith('custom-') &&
    !(config?.custom_themes ?? []).some((custom) => custom.id === candidate)
  ) {
    return fallback;
  }
  return candidate;
}

/** The theme in force. */
export const resolvedTheme = derived([theme, appConfig, systemPrefersDark], ([t, config, dark]) =>
  resolveTheme(t, config, dark),
);

// Vault contents.

/** A vault is open: the page root shows the main page. */
export const vaultReady = writable(false);
/** The notebook tree of the active vault. */
export const notebooks = writable<NotebookNode[]>([]);
/** Notes lying directly in the vault folder. */
export const rootNoteCount = writable(0);
/** The notes of the current view, in the core's order. */
export const notes = writable<NoteListItem[]>([]);
/** Every tag of the vault with its note count. */
export const tags = writable<TagCount[]>([]);
/** Icon and colour per tag. */
export const tagStyles = writable<Record<string, TagStyle>>({});
/** Icon per notebook relative path. */
export const notebookIcons = writable<Record<string, string>>({});
/** The quick-access notes in their order (vault-relative). */
export const quickAccessPaths = writable<string[]>([]);
/** Notebooks shown collapsed in the sidebar. */
export const collapsedNotebooks = writable<string[]>([]);
/** Manual position of each notebook among its siblings. */
export const notebookOrder = writable<Record<string, number>>({});
/** Manual position of each note for the "custom" sort. */
export const noteOrder = writable<Record<string, number>>({});

// Selection and the open note.

/** The list the middle pane shows. */
export type ViewMode = 'all' | 'notebook' | 'tag' | 'quickaccess' | 'tasks' | 'daily' | 'trash';
/** Order of the note list. */
export type SortMode = 'modified' | 'created' | 'title' | 'custom';

/** The list shown in the middle pane. */
export const viewMode = writable<ViewMode>('all');
/** The note order. */
export const sortMode = writable<SortMode>('modified');
/** The note list shows date sections. */
export const groupNotesByDate = writable(false);
/** The notebook shown in the "notebook" view. */
export const activeNotebook = writable<NotebookNode | null>(null);
/** The tag shown in the "tag" view. */
export const activeTag = writable<string | null>(null);
/** The note open in the editor. */
export const activeNote = writable<NoteContent | null>(null);
/** Path of the open note; each non-null value is recorded in the navigation history. */
export const activeNotePath = writable<string | null>(null);
/** A Markdown file outside the vault, shown read-only. */
export const viewerNote = writable<{ path: string; content: string } | null>(null);
/** The single pane a phone shows. */
export const mobileView = writable<'sidebar' | 'notelist' | 'editor'>('sidebar');

// Editor state.

/** The editor holds unsaved changes. */
export const editorDirty = writable(false);
/** The open note is shown without editing. */
export const readOnly = writable(false);
/** The editor shows Markdown text instead of rich text. */
export const sourceMode = writable(false);
/** The Markdown text editor renders live previews. */
export const livePreviewMode = writable(false);
/** The editor mode the two flags give. */
export const editorMode = derived(
  [sourceMode, livePreviewMode],
  ([source, live]): NewNoteEditorMode => (!source ? 'rich' : live ? 'live' : 'source'),
);
/** Sidebar and note list hidden around the editor. */
export const focusMode = writable(false);

// Layout of the panes, saved per vault by the main page.

/** Sidebar width in pixels. */
export const sidebarWidth = writable(220);
/** Note list width in pixels. */
export const notelistWidth = writable(280);
/** Outline panel width in pixels. */
export const outlineWidth = writable(220);
/** Sidebar hidden. */
export const sidebarCollapsed = writable(false);
/** Note list hidden. */
export const notelistCollapsed = writable(false);
/** Notebook order. */
export const notebookSortMode = writable<'alphabetical' | 'manual'>('alphabetical');
/** Tasks view layout. */
export const tasksLayout = writable<'list' | 'calendar'>('list');
/** Tasks view hides done tasks. */
export const tasksHideCompleted = writable(true);
/** Tasks view shows only tasks with a due date or a priority. */
export const tasksOnlyFlagged = writable(false);
/** Tasks order. */
export const tasksSort = writable<'due' | 'priority' | 'note'>('due');

// Dialogs and panels.

/** The Settings dialog is open. */
export const showSettings = writable(false);
/** The tab the Settings dialog opens at; it sets this back to null. */
export const settingsTab = writable<string | null>(null);
/** The search panel is open. */
export const showSearch = writable(false);
/** The command palette is open. */
export const showCommandPalette = writable(false);
/** The shortcuts and About dialog is open. */
export const showInfo = writable(false);

// Sync status.

/** The active vault's sync state. */
export interface SyncState {
  running: boolean;
  error: string | null;
  result: { vault: string; summary: Record<string, number> } | null;
}

/** The state of the active vault's WebDAV sync. */
export const syncState = writable<SyncState>({ running: false, error: null, result: null });

// Functions beside the stores.

const EDITOR_MODES: readonly string[] = ['rich', 'live', 'source'];

/** The editor mode new notes open in. */
export function newNoteEditorMode(config: AppConfig | null): NewNoteEditorMode {
  const mode = config?.new_note_editor_mode;
  if (typeof mode === 'string' && EDITOR_MODES.includes(mode)) return mode;
  return config?.new_notes_in_source_mode === true ? 'source' : 'rich';
}

/** Switches the editor mode; "rich" keeps the text mode for the next switch back. */
export function applyEditorMode(mode: string): void {
  if (!EDITOR_MODES.includes(mode)) return;
  if (mode !== 'rich') livePreviewMode.set(mode === 'live');
  sourceMode.set(mode !== 'rich');
}

/** The saved-vault entry of the active vault; per-vault settings are read through it. */
export function activeVaultEntry(config: AppConfig | null): VaultConfig | null {
  if (!config || !config.active_vault) return null;
  if (config.active_bookmark_id) {
    return config.vaults.find((vault) => vault.bookmark_id === config.active_bookmark_id) ?? null;
  }
  return (
    config.vaults.find((vault) => !vault.bookmark_id && vault.path === config.active_vault) ?? null
  );
}

const titleCollator = new Intl.Collator(undefined, { numeric: true });

/** Natural title order: numbers inside titles compare by value. */
export function compareTitles(a: string, b: string): number {
  return titleCollator.compare(a, b);
}
