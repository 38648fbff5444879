// The records that cross the bridge, as the core writes and reads them. Key names are the
// wire names (snake case for records, camel case for the reference records the page sends).

/** A note's frontmatter; every note result carries it and `save_note` sends it back. */
export interface NoteMeta {
  id: string;
  title: string;
  tags: string[];
  pinned: boolean;
  created: string;
  modified: string;
}

/** One note as read or saved; `raw` becomes the `expectedRaw` of the next save. */
export interface NoteContent {
  path: string;
  meta: NoteMeta;
  content: string;
  raw: string;
}

/** One row of a note list, quick access, trash or daily list. */
export interface NoteListItem {
  path: string;
  relative_path: string;
  meta: NoteMeta;
  preview: string;
}

/** One folder of the notebook tree. */
export interface NotebookNode {
  name: string;
  path: string;
  relative_path: string;
  children: NotebookNode[];
  note_count: number;
}

/** A note named by its title (wiki-link suggestions, note switcher, graph nodes). */
export interface NoteTitleEntry {
  title: string;
  path: string;
}

/** One link of the graph; `source` and `target` index `NoteGraph.nodes`. */
export interface GraphEdge {
  source: number;
  target: number;
  bidirectional: boolean;
}

/** The link graph of a vault. */
export interface NoteGraph {
  nodes: NoteTitleEntry[];
  edges: GraphEdge[];
}

/** One trashed notebook. */
export interface TrashNotebookItem {
  name: string;
  path: string;
  note_count: number;
  modified: string;
}

/** The contents of a vault's trash. */
export interface TrashListing {
  notes: NoteListItem[];
  notebooks: TrashNotebookItem[];
}

/** Size figures of the active vault. */
export interface VaultStats {
  total_notes: number;
  total_attachments: number;
  notes_size: number;
  attachments_size: number;
  total_size: number;
}

/** A highlighted stretch, in UTF-16 code units of the text it belongs to. */
export interface MatchRange {
  start: number;
  end: number;
}

/** Where a search passage lies. */
export type MatchField = 'title' | 'body' | 'tags';

/** The passage a search hit scrolls to, with its context for re-checking. */
export interface SearchMatch {
  field: MatchField;
  start: number;
  end: number;
  text: string;
  before: string;
  after: string;
}

/** One note that matches a query. */
export interface SearchHit {
  path: string;
  title: string;
  snippet: string;
  score: number | null;
  title_matches: MatchRange[];
  snippet_matches: MatchRange[];
  match_target: SearchMatch | null;
}

/** One page of search results. */
export interface SearchResponse {
  results: SearchHit[];
  total: number;
}

/** One task line of a note. */
export interface TaskItem {
  note_path: string;
  note_title: string;
  line: number;
  raw_line: string;
  text: string;
  completed: boolean;
  due: string | null;
  priority: string | null;
}

/**
 * One note's tasks in the packed answer of `get_tasks`: the note's path and title, then seven
 * values per task: line, 1 when done, the raw line, the displayed text as its start and length in
 * the raw line or as its own string and 0, the due date and the priority.
 */
export type PackedNoteTasks = Array<string | number | null>;

/** The tasks view's first screen, asked for alone before the whole listing. */
export interface TaskScreen {
  rows: number;
  sort: 'due' | 'priority';
  hideDone: boolean;
  flagged: boolean;
}

/** One stored version of a note. */
export interface VersionInfo {
  timestamp: string;
  size: number;
}

/** One backup archive (list order; the `backup-done` entry carries the same keys). */
export interface BackupEntry {
  filename: string;
  path: string;
  size: number;
  created: string;
  other_vault: boolean;
}

/** Text and HTML of the system clipboard. */
export interface ClipboardContents {
  text: string | null;
  html: string | null;
}

/** The daily-note template as the core holds it. */
export interface DailyNoteTemplate {
  raw: string | null;
  content: string;
  enabled: boolean;
}

/** A tag and the number of notes that carry it. */
export type TagCount = [string, number];

/** Editor mode for new notes. */
export type NewNoteEditorMode = 'rich' | 'live' | 'source';

/** The view shown at start. */
export type StartupView = 'daily' | 'quickaccess' | 'tasks' | 'all';

/** The nine colours of a user theme. */
export interface CustomThemeColors {
  bg_primary: string;
  bg_secondary: string;
  bg_tertiary: string;
  bg_hover: string;
  bg_active: string;
  bg_editor: string;
  text_primary: string;
  text_secondary: string;
  border_color: string;
}

/** A colour theme made by the user; its id is "custom-" plus a millisecond time. */
export interface CustomTheme {
  id: string;
  name: string;
  is_dark: boolean;
  colors: CustomThemeColors;
}

/** Which editor toolbar items stand in the row and which in the overflow menu. */
export interface ToolbarLayout {
  main: string[];
  more: string[];
}

/** Icon and colour of a tag; the core leaves out a key that has no value. */
export interface TagStyle {
  icon?: string | null;
  color?: string | null;
}

/** One edit of a tag's look. */
export type TagStyleChange =
  | { kind: 'icon'; value: string | null }
  | { kind: 'color'; value: string | null }
  | { kind: 'reset'; value: null };

/** One saved vault. */
export interface VaultConfig {
  mcp_grant_id: string | null;
  path: string;
  name: string;
  bookmark_id: string | null;
  sync_provider: string | null;
  webdav_url: string | null;
  webdav_username: string | null;
  webdav_password: string | null;
  sync_on_open: boolean;
  sync_on_change: boolean;
  sync_interval_minutes: number;
  sync_folder_requests: number;
  last_sync_time: string | null;
  last_backup_time: string | null;
}

/** The settings record, received whole with every key filled in by the core. */
export interface AppConfig {
  vaults: VaultConfig[];
  active_vault: string | null;
  active_bookmark_id: string | null;
  theme: string;
  language: string;
  system_light_theme: string;
  system_dark_theme: string;
  accent_color: string | null;
  font_size: number | null;
  preferred_font_size: number | null;
  scroll_to_change_font_size: boolean;
  toolbar_layout: ToolbarLayout | null;
  font_family: string | null;
  line_height: number | null;
  ui_scale: number | null;
  content_width: number | null;
  compact_notes: boolean;
  show_note_dates: boolean;
  show_note_switcher: boolean;
  time_format: string;
  week_start: string;
  daily_title_format: string;
  gpu_acceleration: boolean;
  autostart: boolean;
  pdf_preview: boolean;
  pdf_height: number;
  title_mode: string;
  hide_title_in_body: boolean;
  show_line_numbers: boolean;
  show_link_arrows: boolean;
  show_all_notes: boolean;
  show_quick_access: boolean;
  show_tasks: boolean;
  show_daily_notes: boolean;
  show_trash: boolean;
  backup_enabled: boolean;
  backup_frequency: string;
  backup_max_count: number;
  backup_location: string | null;
  backup_include_attachments: boolean;
  max_versions_per_note: number;
  ai_provider: string | null;
  ai_api_key: string | null;
  openai_api_key: string | null;
  ollama_base_url: string | null;
  ollama_api_key: string | null;
  openai_compatible_base_url: string | null;
  openai_compatible_api_key: string | null;
  ai_model: string;
  anthropic_model: string | null;
  openai_model: string | null;
  ollama_model: string | null;
  openai_compatible_model: string | null;
  ai_writing_style: string | null;
  default_view_mode: boolean;
  new_notes_in_source_mode: boolean;
  new_note_editor_mode: NewNoteEditorMode | null;
  show_tray_icon: boolean;
  close_to_tray: boolean;
  enable_wiki_links: boolean;
  startup_view: StartupView;
  restore_last_session: boolean;
  sync_provider: string | null;
  webdav_url: string | null;
  webdav_username: string | null;
  webdav_password: string | null;
  sync_on_open: boolean;
  sync_on_change: boolean;
  sync_interval_minutes: number;
  last_sync_time: string | null;
  custom_themes: CustomTheme[];
}

/** The per-vault interface state kept in the vault's `state.json`. */
export interface VaultState {
  last_open_note: string | null;
  sidebar_width: number;
  notelist_width: number;
  outline_width: number;
  sidebar_collapsed: boolean;
  notelist_collapsed: boolean;
  collapsed_notebooks: string[];
  notebook_sort_mode: string;
  notebook_order: Record<string, number>;
  note_order: Record<string, number>;
  sort_mode: string;
  last_view_mode: string;
  last_notebook: string | null;
  last_tag: string | null;
  tasks_layout: string;
  tasks_hide_completed: boolean;
  tasks_only_flagged: boolean;
  tasks_sort: string;
}

/** A vault named by folder and optional bookmark (MCP commands). */
export interface VaultRef {
  path: string;
  bookmarkId: string | null;
}

/** The vault the page believes active when it asks for a switch. */
export type VaultIdentity = VaultRef;

/** MCP access mode of a vault. */
export type Access = 'off' | 'read' | 'write';

/** Where a vault stands with MCP (`mcp_status`): ready only when agents can reach it now. */
export interface McpStatus {
  /** Why an enabled grant cannot be used; null when there is nothing to report. */
  error: string | null;
  mode: Access;
  ready: boolean;
}

/** The answer of `mcp_set_access`: the new mode and whether the endpoint serves it. */
export interface McpAccessChange {
  mode: Access;
  ready: boolean;
}

/** The client configuration that starts the stdio helper (`mcp_client_config`). */
export interface McpClientConfig {
  mcpServers: { orvelle: { args: string[]; command: string } };
}

/** The AI destination the page showed when it prepared a request. */
export interface AiRequestConfig {
  provider: string | null;
  model: string;
  baseUrl: string | null;
}

/** One model of a provider's catalogue, as `fetch_ai_models` lists it. */
export interface AiModelEntry {
  id: string;
  name: string;
  /** Whether the provider says the model takes images; null when it does not say. */
  vision: boolean | null;
}

/** The images that go with an AI request. */
export interface AiImageContext {
  vaultPath: string;
  notePath: string;
  paths: string[];
}

/** One attachment reference inside an external note being imported (byte offsets). */
export interface ExternalNoteReference {
  from: number;
  to: number;
  href: string;
  html: boolean;
  pdf: boolean;
}

/** The oldest queued request to open a Markdown file. */
export interface PendingOpenFile {
  id: number;
  path: string;
}

/** An agent edit announced to the editors (`mcp-prepare`, `mcp-finish`, active request). */
export interface McpEditEvent {
  id: string;
  vaultPath: string;
  path: string;
}

/** Payload of `file-changed`. */
export interface FileChangedEvent {
  vault_path: string;
  event_type: 'create' | 'modify' | 'remove';
  path: string;
  note: NoteListItem | null;
}
