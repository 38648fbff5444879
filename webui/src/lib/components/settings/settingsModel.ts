// What the Settings dialog works out without drawing anything: its tabs, the 26 general
// values it holds as working copies, and the start-up view rule the main page applies.
import type { CommandMap } from '$lib/generated/commands';
import type { AppConfig, NewNoteEditorMode, StartupView, VaultState } from '$lib/records';
import { newNoteEditorMode } from '$lib/stores';

/** A tab of the Settings dialog. */
export type SettingsTabId =
  | 'general'
  | 'editor'
  | 'styling'
  | 'import'
  | 'backup'
  | 'maintenance'
  | 'integrations'
  | 'ai'
  | 'sync'
  | 'updates';

/** One tab button: its label key and where it is shown. */
export interface SettingsTab {
  id: SettingsTabId;
  labelKey: string;
  shown: 'always' | 'desktop' | 'notAndroid';
}

/** The tab column, in its order. */
export const SETTINGS_TABS: readonly SettingsTab[] = [
  { id: 'general', labelKey: 'ui.general', shown: 'always' },
  { id: 'editor', labelKey: 'ui.editor', shown: 'always' },
  { id: 'styling', labelKey: 'ui.styling', shown: 'always' },
  { id: 'import', labelKey: 'ui.import', shown: 'desktop' },
  { id: 'backup', labelKey: 'ui.backup', shown: 'desktop' },
  { id: 'maintenance', labelKey: 'ui.maintenance', shown: 'always' },
  { id: 'integrations', labelKey: 'mcp.integrations', shown: 'desktop' },
  { id: 'ai', labelKey: 'ui.ai', shown: 'always' },
  { id: 'sync', labelKey: 'ui.sync', shown: 'always' },
  { id: 'updates', labelKey: 'ui.updates', shown: 'notAndroid' },
];

/** The tab the dialog shows before anything chose one. */
export const FIRST_TAB: SettingsTabId = 'styling';

/** The platform facts the tab column depends on. */
export interface TabPlatform {
  mobile: boolean;
  android: boolean;
}

/** The tabs shown on a platform, in column order. */
export function visibleTabs(platform: TabPlatform): SettingsTab[] {
  return SETTINGS_TABS.filter(
    (tab) =>
      tab.shown === 'always' ||
      (tab.shown === 'desktop' && !platform.mobile) ||
      (tab.shown === 'notAndroid' && !platform.android),
  );
}

/** The tab a `settingsTab` request opens; null when the request names no tab. */
export function requestedTab(request: string, platform: TabPlatform): SettingsTabId | null {
  const tab = SETTINGS_TABS.find((candidate) => candidate.id === request);
  if (!tab) return null;
  if (tab.id === 'integrations' && platform.mobile) return 'general';
  return tab.id;
}

/** The 26 values `set_general_settings` takes, in its argument order. */
export type GeneralValues = CommandMap['set_general_settings']['args'];

const STARTUP_VIEWS: readonly string[] = ['daily', 'quickaccess', 'tasks'];

/** A stored start-up view as one the core accepts: anything unknown reads as "all". */
export function normalizeStartupView(value: unknown): StartupView {
  return typeof value === 'string' && STARTUP_VIEWS.includes(value)
    ? (value as StartupView)
    : 'all';
}

// Keys read only when the dialog is created: a later change elsewhere does not reach them.
const READ_ONCE: readonly (keyof GeneralValues)[] = [
  'hideTitleInBody',
  'showLineNumbers',
  'showLinkArrows',
  'defaultViewMode',
  'showTrayIcon',
  'closeToTray',
  'enableWikiLinks',
];

function pick<T>(value: T | null | undefined, fallback: T): T {
  return value === undefined || value === null ? fallback : value;
}

/**
 * The working copies for a settings record; with `previous`, the read-once keys keep the
 * values the dialog already holds.
 */
export function readGeneralValues(
  config: AppConfig | null,
  previous?: GeneralValues,
): GeneralValues {
  const c: Partial<AppConfig> = config ?? {};
  const values: GeneralValues = {
    compactNotes: pick(c.compact_notes, false),
    timeFormat: pick(c.time_format, 'relative'),
    weekStart: pick(c.week_start, 'monday'),
    dailyTitleFormat: pick(c.daily_title_format, 'localized'),
    gpuAcceleration: pick(c.gpu_acceleration, true),
    autostart: pick(c.autostart, false),
    pdfPreview: pick(c.pdf_preview, false),
    pdfHeight: pick(c.pdf_height, 600),
    titleMode: pick(c.title_mode, 'input'),
    hideTitleInBody: pick(c.hide_title_in_body, false),
    showLineNumbers: pick(c.show_line_numbers, false),
    showLinkArrows: pick(c.show_link_arrows, true),
    defaultViewMode: pick(c.default_view_mode, false),
    newNotesInSourceMode: newNoteEditorMode(config) !== 'rich',
    showTrayIcon: pick(c.show_tray_icon, false),
    closeToTray: pick(c.close_to_tray, false),
    enableWikiLinks: pick(c.enable_wiki_links, true),
    showNoteDates: pick(c.show_note_dates, true),
    showNoteSwitcher: pick(c.show_note_switcher, false),
    startupView: normalizeStartupView(c.startup_view),
    restoreLastSession: pick(c.restore_last_session, false),
    showAllNotes: pick(c.show_all_notes, true),
    showQuickAccess: pick(c.show_quick_access, true),
    showTasks: pick(c.show_tasks, true),
    showDailyNotes: pick(c.show_daily_notes, true),
    showTrash: pick(c.show_trash, true),
  };
  if (previous) {
    for (const key of READ_ONCE) (values as Record<string, unknown>)[key] = previous[key];
  }
  return values;
}

/** Copies the working values into the settings record, under its own key names. */
export function writeGeneralValues(
  config: AppConfig,
  values: GeneralValues,
  mode: NewNoteEditorMode,
): void {
  config.compact_notes = values.compactNotes;
  config.time_format = values.timeFormat;
  config.week_start = values.weekStart;
  config.daily_title_format = values.dailyTitleFormat;
  config.gpu_acceleration = values.gpuAcceleration;
  config.autostart = values.autostart;
  config.pdf_preview = values.pdfPreview;
  config.pdf_height = values.pdfHeight;
  config.title_mode = values.titleMode;
  config.hide_title_in_body = values.hideTitleInBody;
  config.show_line_numbers = values.showLineNumbers;
  config.show_link_arrows = values.showLinkArrows;
  config.default_view_mode = values.defaultViewMode;
  config.new_notes_in_source_mode = mode !== 'rich';
  config.show_tray_icon = values.showTrayIcon;
  config.close_to_tray = values.closeToTray;
  config.enable_wiki_links = values.enableWikiLinks;
  config.show_note_dates = values.showNoteDates;
  config.show_note_switcher = values.showNoteSwitcher;
  config.startup_view = values.startupView;
  config.restore_last_session = values.restoreLastSession;
  config.show_all_notes = values.showAllNotes;
  config.show_quick_access = values.showQuickAccess;
  config.show_tasks = values.showTasks;
  config.show_daily_notes = values.showDailyNotes;
  config.show_trash = values.showTrash;
}

/** The general values after one change; turning the tray icon off also ends close-to-tray. */
export function changedGeneralValues<K extends keyof GeneralValues>(
  values: GeneralValues,
  key: K,
  value: GeneralValues[K],
): GeneralValues {
  const next = { ...values, [key]: value };
  if (key === 'showTrayIcon' && value === false) next.closeToTray = false;
  return next;
}

/** The view a vault opens at. */
export type StartupTarget =
  | { view: 'all' | 'daily' | 'quickaccess' | 'tasks' | 'trash' }
  | { view: 'notebook'; notebook: string }
  | { view: 'tag'; tag: string };

const RESTORABLE_VIEWS: readonly string[] = ['all', 'daily', 'quickaccess', 'tasks', 'trash'];

/** Where a vault opens: the last session's view when it is restored and usable, else the default. */
export function startupTarget(
  startupView: unknown,
  restoreLastSession: boolean,
  state: Pick<VaultState, 'last_view_mode' | 'last_notebook' | 'last_tag'> | null,
): StartupTarget {
  const fallback: StartupTarget = { view: normalizeStartupView(startupView) };
  if (!restoreLastSession || !state) return fallback;
  const mode = state.last_view_mode;
  if (mode === 'notebook' && typeof state.last_notebook === 'string') {
    return { view: 'notebook', notebook: state.last_notebook };
  }
  if (mode === 'tag' && typeof state.last_tag === 'string' && state.last_tag !== '') {
    return { view: 'tag', tag: state.last_tag };
  }
  if (RESTORABLE_VIEWS.includes(mode)) {
    return { view: mode as 'all' | 'daily' | 'quickaccess' | 'tasks' | 'trash' };
  }
  return fallback;
}
