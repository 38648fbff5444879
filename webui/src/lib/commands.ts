// One wrapper per command the interface calls: each builds the argument object from its
// parameters, fills the defaults (an optional value not given goes out as an explicit null)
// and returns the core's reply unchanged. The six MCP commands are called by the MCP client
// module through `invoke` directly.
import type { CommandMap } from '$lib/generated/commands';
import type { PackedNoteTasks, TaskItem, TaskScreen, VaultIdentity } from '$lib/records';
import { invoke, invokeList } from '$lib/shell';

type Args<C extends keyof CommandMap> = CommandMap[C]['args'];
type Reply<C extends keyof CommandMap> = Promise<CommandMap[C]['result']>;

/** Byte data as the callers hold it; it travels as a list of integers 0 to 255. */
export type ByteSource = Uint8Array | ArrayBuffer | ArrayLike<number>;

/** Turns bytes into the JSON integer list the bridge expects; refuses values that are no byte. */
export function toByteList(data: ByteSource): number[] {
  if (data instanceof ArrayBuffer) return Array.from(new Uint8Array(data));
  if (data instanceof Uint8Array) return Array.from(data);
  const list = Array.from(data);
  for (const value of list) {
    if (!Number.isInteger(value) || value < 0 || value > 255) {
      throw 'Byte data must hold integers from 0 to 255';
    }
  }
  return list;
}

/** Options of `openVault`. */
export interface OpenVaultOptions {
  existing?: boolean;
  expected?: VaultIdentity | null;
}

// Application shell.
export const getInstallType = (): Reply<'get_install_type'> => invoke('get_install_type', {});
export const isMobilePlatform = (): Reply<'is_mobile_platform'> => invoke('is_mobile_platform', {});
export const getPendingOpenFile = (): Reply<'get_pending_open_file'> =>
  invoke('get_pending_open_file', {});
export const ackPendingOpenFile = (id: number): Reply<'ack_pending_open_file'> =>
  invoke('ack_pending_open_file', { id });
export const completeWindowClose = (): Reply<'complete_window_close'> =>
  invoke('complete_window_close', {});
export const cancelWindowClose = (): Reply<'cancel_window_close'> =>
  invoke('cancel_window_close', {});

// Settings.
export const getAppConfig = (): Reply<'get_app_config'> => invoke('get_app_config', {});
export const setLanguage = (language: string): Reply<'set_language'> =>
  invoke('set_language', { language });
export const setTheme = (theme: string): Reply<'set_theme'> => invoke('set_theme', { theme });
export const setSystemThemes = (light: string, dark: string): Reply<'set_system_themes'> =>
  invoke('set_system_themes', { light, dark });
export const setAccentColor = (color: string): Reply<'set_accent_color'> =>
  invoke('set_accent_color', { color });
export const saveCustomTheme = (
  theme: Args<'save_custom_theme'>['theme'],
): Reply<'save_custom_theme'> => invoke('save_custom_theme', { theme });
export const deleteCustomTheme = (id: string): Reply<'delete_custom_theme'> =>
  invoke('delete_custom_theme', { id });
export const exportCustomTheme = (id: string, path: string): Reply<'export_custom_theme'> =>
  invoke('export_custom_theme', { id, path });
export const importCustomThemes = (path: string): Reply<'import_custom_themes'> =>
  invoke('import_custom_themes', { path });
export const setFontSize = (size: number, preferred = false): Reply<'set_font_size'> =>
  invoke('set_font_size', { size, preferred });
export const setScrollToChangeFontSize = (
  enabled: boolean,
): Reply<'set_scroll_to_change_font_size'> => invoke('set_scroll_to_change_font_size', { enabled });
export const setToolbarLayout = (
  layout: Args<'set_toolbar_layout'>['layout'],
): Reply<'set_toolbar_layout'> => invoke('set_toolbar_layout', { layout });
export const setFontFamily = (family: string): Reply<'set_font_family'> =>
  invoke('set_font_family', { family });
export const setLineHeight = (height: number): Reply<'set_line_height'> =>
  invoke('set_line_height', { height });
export const setUiScale = (scale: number): Reply<'set_ui_scale'> =>
  invoke('set_ui_scale', { scale });
export const setContentWidth = (width: number | null): Reply<'set_content_width'> =>
  invoke('set_content_width', { width });
export const setNewNoteEditorMode = (
  mode: Args<'set_new_note_editor_mode'>['mode'],
): Reply<'set_new_note_editor_mode'> => invoke('set_new_note_editor_mode', { mode });
// All 26 keys are always sent; a record keeps them named instead of 26 positional flags.
export const setGeneralSettings = (
  settings: Args<'set_general_settings'>,
): Reply<'set_general_settings'> => invoke('set_general_settings', { ...settings });
export const setBackupSettings = (
  enabled: boolean,
  frequency: string,
  maxCount: number,
  location: string | null,
  includeAttachments: boolean,
): Reply<'set_backup_settings'> =>
  invoke('set_backup_settings', { enabled, frequency, maxCount, location, includeAttachments });
export const setSyncSettings = (
  provider: string | null,
  url: string | null,
  username: string | null,
  password: string | null,
  syncOnOpen: boolean,
  syncOnChange: boolean,
  syncIntervalMinutes: number,
  syncFolderRequests: number,
): Reply<'set_sync_settings'> =>
  invoke('set_sync_settings', {
    provider,
    url,
    username,
    password,
    syncOnOpen,
    syncOnChange,
    syncIntervalMinutes,
    syncFolderRequests,
  });
export const setAiSettings = (
  provider: string | null,
  apiKey: string | null,
  model: Args<'set_ai_settings'>['model'],
  writingStyle: string | null,
  baseUrl: string | null = null,
  ollamaApiKey: string | null = null,
  openaiCompatibleBaseUrl: string | null = null,
  openaiCompatibleApiKey: string | null = null,
): Reply<'set_ai_settings'> =>
  invoke('set_ai_settings', {
    provider,
    apiKey,
    model,
    writingStyle,
    baseUrl,
    ollamaApiKey,
    openaiCompatibleBaseUrl,
    openaiCompatibleApiKey,
  });

// Vaults and vault state.
export const openVault = (path: string, options: OpenVaultOptions = {}): Reply<'open_vault'> =>
  invoke('open_vault', {
    path,
    requireExisting: options.existing ?? false,
    expected: options.expected ?? null,
  });
export const chooseExternalVault = (): Reply<'choose_external_vault'> =>
  invoke('choose_external_vault', {});
export const restoreExternalVault = (
  bookmarkId: string,
  expected: VaultIdentity | null = null,
): Reply<'restore_external_vault'> => invoke('restore_external_vault', { bookmarkId, expected });
export const removeVault = (
  path: string,
  bookmarkId: string | null = null,
): Reply<'remove_vault'> => invoke('remove_vault', { path, bookmarkId });
export const loadVaultState = (vaultPath: string): Reply<'load_vault_state'> =>
  invoke('load_vault_state', { vaultPath });
export const saveVaultState = (
  vaultPath: string,
  vaultState: Args<'save_vault_state'>['vaultState'],
): Reply<'save_vault_state'> => invoke('save_vault_state', { vaultPath, vaultState });
export const getVaultStats = (): Reply<'get_vault_stats'> => invoke('get_vault_stats', {});

// Notebooks.
export const getNotebooks = (): Reply<'get_notebooks'> => invoke('get_notebooks', {});
export const countRootNotes = (): Reply<'count_root_notes'> => invoke('count_root_notes', {});
export const createNotebook = (
  vaultPath: string,
  parentRelative: string | null,
  name: string,
): Reply<'create_notebook'> => invoke('create_notebook', { vaultPath, parentRelative, name });
export const renameNotebook = (
  vaultPath: string,
  path: string,
  newName: string,
): Reply<'rename_notebook'> => invoke('rename_notebook', { vaultPath, path, newName });
export const deleteNotebook = (vaultPath: string, path: string): Reply<'delete_notebook'> =>
  invoke('delete_notebook', { vaultPath, path });
export const moveNotebook = (
  vaultPath: string,
  notebookPath: string,
  destParent: string,
): Reply<'move_notebook'> => invoke('move_notebook', { vaultPath, notebookPath, destParent });

// Notes.
/**
 * With `firstRows`, only the top of the list: its first rows and every pinned note. A whole list
 * is asked for again on every refresh: the rows of its unchanged parts are the last answer's.
 */
export const getNotes = (
  notebookPath: string | null,
  firstRows: number | null = null,
): Reply<'get_notes'> => invokeList('get_notes', { notebookPath, firstRows }, firstRows === null);
export const readNote = (vaultPath: string, path: string): Reply<'read_note'> =>
  invoke('read_note', { vaultPath, path });
export const saveNote = (
  vaultPath: string,
  path: string,
  meta: Args<'save_note'>['meta'],
  body: string,
  expectedRaw: string,
): Reply<'save_note'> => invoke('save_note', { vaultPath, path, meta, body, expectedRaw });
export const createNote = (
  vaultPath: string,
  notebookRelative: string | null,
  title: string,
): Reply<'create_note'> => invoke('create_note', { vaultPath, notebookRelative, title });
export const duplicateNote = (vaultPath: string, path: string): Reply<'duplicate_note'> =>
  invoke('duplicate_note', { vaultPath, path });
export const renameNote = (
  vaultPath: string,
  path: string,
  newTitle: string,
): Reply<'rename_note'> => invoke('rename_note', { vaultPath, path, newTitle });
export const deleteNote = (vaultPath: string, path: string): Reply<'delete_note'> =>
  invoke('delete_note', { vaultPath, path });
export const moveNote = (
  vaultPath: string,
  notePath: string,
  destNotebook: string,
): Reply<'move_note'> => invoke('move_note', { vaultPath, notePath, destNotebook });
export const getAllTags = (): Reply<'get_all_tags'> => invoke('get_all_tags', {});
export const getAllNoteTitles = (vaultPath: string): Reply<'get_all_note_titles'> =>
  invoke('get_all_note_titles', { vaultPath });
export const getNoteSwitcherTitles = (recentPaths: string[]): Reply<'get_note_switcher_titles'> =>
  invoke('get_note_switcher_titles', { recentPaths });
export const getGraphData = (vaultPath: string): Reply<'get_graph_data'> =>
  invoke('get_graph_data', { vaultPath });

// Trash.
export const getTrash = (): Reply<'get_trash'> => invoke('get_trash', {});
export const restoreNote = (
  vaultPath: string,
  trashPath: string,
  destNotebook: string | null = null,
): Reply<'restore_note'> => invoke('restore_note', { vaultPath, trashPath, destNotebook });
export const restoreNotebook = (vaultPath: string, trashPath: string): Reply<'restore_notebook'> =>
  invoke('restore_notebook', { vaultPath, trashPath });
export const permanentDelete = (vaultPath: string, path: string): Reply<'permanent_delete'> =>
  invoke('permanent_delete', { vaultPath, path });
export const emptyTrash = (vaultPath: string): Reply<'empty_trash'> =>
  invoke('empty_trash', { vaultPath });

// Quick access.
export const getQuickAccess = (vaultPath: string): Reply<'get_quick_access'> =>
  invoke('get_quick_access', { vaultPath });
export const addQuickAccess = (
  vaultPath: string,
  noteRelative: string,
): Reply<'add_quick_access'> => invoke('add_quick_access', { vaultPath, noteRelative });
export const removeQuickAccess = (
  vaultPath: string,
  noteRelative: string,
): Reply<'remove_quick_access'> => invoke('remove_quick_access', { vaultPath, noteRelative });
export const reorderQuickAccess = (paths: string[]): Reply<'reorder_quick_access'> =>
  invoke('reorder_quick_access', { paths });

// Tag appearance and notebook icons.
export const getNotebookIcons = (vaultPath: string): Reply<'get_notebook_icons'> =>
  invoke('get_notebook_icons', { vaultPath });
export const setNotebookIcon = (
  vaultPath: string,
  notebookRelative: string,
  iconRelative: string | null,
): Reply<'set_notebook_icon'> =>
  invoke('set_notebook_icon', { vaultPath, notebookRelative, iconRelative });
export const importNotebookIcon = (
  vaultPath: string,
  notebookRelative: string,
  name: string,
  data: number[],
): Reply<'import_notebook_icon'> =>
  invoke('import_notebook_icon', { vaultPath, notebookRelative, name, data });
export const getTagStyles = (vaultPath: string): Reply<'get_tag_styles'> =>
  invoke('get_tag_styles', { vaultPath });
export const setTagStyle = (
  vaultPath: string,
  tag: string,
  change: Args<'set_tag_style'>['change'],
): Reply<'set_tag_style'> => invoke('set_tag_style', { vaultPath, tag, change });
export const importTagIcon = (
  vaultPath: string,
  tag: string,
  name: string,
  data: number[],
): Reply<'import_tag_icon'> => invoke('import_tag_icon', { vaultPath, tag, name, data });

// Attachments, clipboard and files.
export const saveImage = (vaultPath: string, name: string, data: number[]): Reply<'save_image'> =>
  invoke('save_image', { vaultPath, name, data });
export const saveAttachment = (
  vaultPath: string,
  name: string,
  data: number[],
): Reply<'save_attachment'> => invoke('save_attachment', { vaultPath, name, data });
export const readClipboardImage = (): Reply<'read_clipboard_image'> =>
  invoke('read_clipboard_image', {});
export const readClipboardContents = (): Reply<'read_clipboard_contents'> =>
  invoke('read_clipboard_contents', {});
export const copyTextToClipboard = (text: string): Reply<'copy_text_to_clipboard'> =>
  invoke('copy_text_to_clipboard', { text });
export const copyImageToClipboard = (path: string): Reply<'copy_image_to_clipboard'> =>
  invoke('copy_image_to_clipboard', { path });
export const copyPngToClipboard = async (data: ByteSource): Reply<'copy_png_to_clipboard'> =>
  invoke('copy_png_to_clipboard', { data: toByteList(data) });
export const openFile = (path: string): Reply<'open_file'> => invoke('open_file', { path });
export const revealFile = (path: string): Reply<'reveal_file'> => invoke('reveal_file', { path });
export const openUrl = (url: string): Reply<'open_url'> => invoke('open_url', { url });
export const copyFileTo = (source: string, destination: string): Reply<'copy_file_to'> =>
  invoke('copy_file_to', { source, destination });
export const writeBytesTo = async (
  destination: string,
  data: ByteSource,
): Reply<'write_bytes_to'> => invoke('write_bytes_to', { destination, data: toByteList(data) });
export const findOrphanedAttachments = (vaultPath: string): Reply<'find_orphaned_attachments'> =>
  invoke('find_orphaned_attachments', { vaultPath });
export const trashOrphanedAttachments = (
  vaultPath: string,
  names: string[],
): Reply<'trash_orphaned_attachments'> =>
  invoke('trash_orphaned_attachments', { vaultPath, names });

// Search.
export const searchNotes = (query: string, limit: number, offset: number): Reply<'search_notes'> =>
  invoke('search_notes', { query, limit, offset });
export const reindex = (): Reply<'reindex'> => invoke('reindex', {});

// Daily notes, tasks and imports.
export const createDailyNote = (
  vaultPath: string,
  date: string | null = null,
): Reply<'create_daily_note'> => invoke('create_daily_note', { vaultPath, date });
export const getDailyNoteTemplate = (vaultPath: string): Reply<'get_daily_note_template'> =>
  invoke('get_daily_note_template', { vaultPath });
export const setDailyNoteTemplate = (
  vaultPath: string,
  template: string | null,
  expectedTemplate: string | null,
): Reply<'set_daily_note_template'> =>
  invoke('set_daily_note_template', { vaultPath, template, expectedTemplate });
export const importDailyNoteTemplate = (
  vaultPath: string,
  title: string,
  expectedTemplate: string | null,
): Reply<'import_daily_note_template'> =>
  invoke('import_daily_note_template', { vaultPath, title, expectedTemplate });
export const getTasks = (notePath: string | null = null): Promise<TaskItem[]> =>
  invoke('get_tasks', { notePath, packed: null, first: null }) as Promise<TaskItem[]>;
/** The same tasks packed per note: a quarter of the bytes to carry and read (`unpackTasks`). */
export const getPackedTasks = (notePath: string | null = null): Promise<PackedNoteTasks[]> =>
  invoke('get_tasks', { notePath, packed: true, first: null }) as Promise<PackedNoteTasks[]>;
/** Packed, only the tasks the view's first screen needs before the whole listing. */
export const getTaskScreen = (screen: TaskScreen): Promise<PackedNoteTasks[]> =>
  invoke('get_tasks', { notePath: null, packed: true, first: screen }) as Promise<
    PackedNoteTasks[]
  >;
export const setTaskDone = (
  vaultPath: string,
  notePath: string,
  line: number,
  rawLine: string,
  done: boolean,
): Reply<'set_task_done'> => invoke('set_task_done', { vaultPath, notePath, line, rawLine, done });
export const setTaskPriority = (
  vaultPath: string,
  notePath: string,
  line: number,
  rawLine: string,
  priority: string | null,
): Reply<'set_task_priority'> =>
  invoke('set_task_priority', { vaultPath, notePath, line, rawLine, priority });
export const setTaskDue = (
  vaultPath: string,
  notePath: string,
  line: number,
  rawLine: string,
  due: string | null,
): Reply<'set_task_due'> => invoke('set_task_due', { vaultPath, notePath, line, rawLine, due });
export const importNote = (
  vaultPath: string,
  sourcePath: string,
  notebookRelative: string | null,
  expectedRaw: string,
  references: Args<'import_note'>['references'],
): Reply<'import_note'> =>
  invoke('import_note', { vaultPath, sourcePath, notebookRelative, expectedRaw, references });
export const importObsidian = (): Reply<'import_obsidian'> => invoke('import_obsidian', {});

// Versions and backups.
export const getNoteVersions = (vaultPath: string, noteId: string): Reply<'get_note_versions'> =>
  invoke('get_note_versions', { vaultPath, noteId });
export const getNoteVersionContent = (
  vaultPath: string,
  noteId: string,
  timestamp: string,
): Reply<'get_note_version_content'> =>
  invoke('get_note_version_content', { vaultPath, noteId, timestamp });
export const createVersion = (
  vaultPath: string,
  path: string,
  noteId: string,
): Reply<'create_version'> => invoke('create_version', { vaultPath, path, noteId });
export const createBackup = (vaultPath: string): Reply<'create_backup'> =>
  invoke('create_backup', { vaultPath });
export const listBackups = (vaultPath: string): Reply<'list_backups'> =>
  invoke('list_backups', { vaultPath });
export const restoreBackup = (vaultPath: string, backupPath: string): Reply<'restore_backup'> =>
  invoke('restore_backup', { vaultPath, backupPath });
export const deleteBackup = (vaultPath: string, backupPath: string): Reply<'delete_backup'> =>
  invoke('delete_backup', { vaultPath, backupPath });

// Sync.
export const testSyncConnection = (): Reply<'test_sync_connection'> =>
  invoke('test_sync_connection', {});
export const syncNow = (): Reply<'sync_now'> => invoke('sync_now', {});

// AI writing assistant.
export const testAiConnection = (): Reply<'test_ai_connection'> => invoke('test_ai_connection', {});
export const fetchAiModels = (provider: string, apiKey: string): Reply<'fetch_ai_models'> =>
  invoke('fetch_ai_models', { provider, apiKey });
export const aiAsk = (
  action: string,
  text: string,
  customPrompt: string | null,
  requestId: string,
  imageContext: Args<'ai_ask'>['imageContext'] = null,
  expectedConfig: Args<'ai_ask'>['expectedConfig'] = null,
): Reply<'ai_ask'> =>
  invoke('ai_ask', { action, text, customPrompt, requestId, imageContext, expectedConfig });

/** Every wrapper under its name, for code loaded on demand. */
export const commands = Object.freeze({
  getInstallType,
  isMobilePlatform,
  getPendingOpenFile,
  ackPendingOpenFile,
  completeWindowClose,
  cancelWindowClose,
  getAppConfig,
  setLanguage,
  setTheme,
  setSystemThemes,
  setAccentColor,
  saveCustomTheme,
  deleteCustomTheme,
  exportCustomTheme,
  importCustomThemes,
  setFontSize,
  setScrollToChangeFontSize,
  setToolbarLayout,
  setFontFamily,
  setLineHeight,
  setUiScale,
  setContentWidth,
  setNewNoteEditorMode,
  setGeneralSettings,
  setBackupSettings,
  setSyncSettings,
  setAiSettings,
  openVault,
  chooseExternalVault,
  restoreExternalVault,
  removeVault,
  loadVaultState,
  saveVaultState,
  getVaultStats,
  getNotebooks,
  countRootNotes,
  createNotebook,
  renameNotebook,
  deleteNotebook,
  moveNotebook,
  getNotes,
  readNote,
  saveNote,
  createNote,
  duplicateNote,
  renameNote,
  deleteNote,
  moveNote,
  getAllTags,
  getAllNoteTitles,
  getNoteSwitcherTitles,
  getGraphData,
  getTrash,
  restoreNote,
  restoreNotebook,
  permanentDelete,
  emptyTrash,
  getQuickAccess,
  addQuickAccess,
  removeQuickAccess,
  reorderQuickAccess,
  getNotebookIcons,
  setNotebookIcon,
  importNotebookIcon,
  getTagStyles,
  setTagStyle,
  importTagIcon,
  saveImage,
  saveAttachment,
  readClipboardImage,
  readClipboardContents,
  copyTextToClipboard,
  copyImageToClipboard,
  copyPngToClipboard,
  openFile,
  revealFile,
  openUrl,
  copyFileTo,
  writeBytesTo,
  findOrphanedAttachments,
  trashOrphanedAttachments,
  searchNotes,
  reindex,
  createDailyNote,
  getDailyNoteTemplate,
  setDailyNoteTemplate,
  importDailyNoteTemplate,
  getTasks,
  setTaskDone,
  setTaskPriority,
  setTaskDue,
  importNote,
  importObsidian,
  getNoteVersions,
  getNoteVersionContent,
  createVersion,
  createBackup,
  listBackups,
  restoreBackup,
  deleteBackup,
  testSyncConnection,
  syncNow,
  testAiConnection,
  fetchAiModels,
  aiAsk,
});
