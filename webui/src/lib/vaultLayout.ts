// The per-vault layout between the stores and the vault's saved interface state.
import { get, type Readable } from 'svelte/store';
import type { VaultState } from '$lib/records';
import {
  activeNotePath,
  activeNotebook,
  activeTag,
  collapsedNotebooks,
  groupNotesByDate,
  noteOrder,
  notebookOrder,
  notebookSortMode,
  notelistCollapsed,
  notelistWidth,
  outlineWidth,
  sidebarCollapsed,
  sidebarWidth,
  sortMode,
  tasksHideCompleted,
  tasksLayout,
  tasksOnlyFlagged,
  tasksSort,
  viewMode,
  type SortMode,
} from '$lib/stores';

/** The saved state as the main page writes it, with the date-grouping choice beside it. */
export type SavedVaultState = VaultState & { group_notes_by_date: boolean };

/** Builds the vault state to save from the stores. */
export function collectVaultState(): SavedVaultState {
  return {
    last_open_note: get(activeNotePath),
    sidebar_width: get(sidebarWidth),
    notelist_width: get(notelistWidth),
    outline_width: get(outlineWidth),
    sidebar_collapsed: get(sidebarCollapsed),
    notelist_collapsed: get(notelistCollapsed),
    collapsed_notebooks: [...get(collapsedNotebooks)],
    notebook_sort_mode: get(notebookSortMode),
    notebook_order: { ...get(notebookOrder) },
    note_order: { ...get(noteOrder) },
    sort_mode: get(sortMode),
    last_view_mode: get(viewMode),
    last_notebook: get(activeNotebook)?.relative_path ?? null,
    last_tag: get(activeTag),
    tasks_layout: get(tasksLayout),
    tasks_hide_completed: get(tasksHideCompleted),
    tasks_only_flagged: get(tasksOnlyFlagged),
    tasks_sort: get(tasksSort),
    group_notes_by_date: get(groupNotesByDate),
  };
}

const SORT_MODES: readonly string[] = ['created', 'title', 'modified', 'custom'];
const TASK_SORTS: readonly string[] = ['due', 'priority', 'note'];

const isRecord = (value: unknown): value is Record<string, number> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/**
 * Puts a loaded vault state into the layout stores. A value that fails its rule leaves the
 * store as it was; the view, notebook, tag and last note are the start view's to use.
 */
export function applyVaultLayout(state: Partial<SavedVaultState>): void {
  if (typeof state.sidebar_width === 'number') sidebarWidth.set(state.sidebar_width);
  if (typeof state.notelist_width === 'number') notelistWidth.set(state.notelist_width);
  const outline = state.outline_width;
  if (typeof outline === 'number' && Number.isFinite(outline)) {
    outlineWidth.set(Math.min(500, Math.max(160, outline)));
  }
  if (typeof state.sidebar_collapsed === 'boolean') sidebarCollapsed.set(state.sidebar_collapsed);
  notelistCollapsed.set(state.notelist_collapsed === true);
  collapsedNotebooks.set(Array.isArray(state.collapsed_notebooks) ? state.collapsed_notebooks : []);
  notebookSortMode.set(state.notebook_sort_mode === 'manual' ? 'manual' : 'alphabetical');
  notebookOrder.set(isRecord(state.notebook_order) ? state.notebook_order : {});
  noteOrder.set(isRecord(state.note_order) ? state.note_order : {});
  if (typeof state.sort_mode === 'string' && SORT_MODES.includes(state.sort_mode)) {
    sortMode.set(state.sort_mode as SortMode);
  }
  if (state.tasks_layout === 'calendar' || state.tasks_layout === 'list') {
    tasksLayout.set(state.tasks_layout);
  }
  if (typeof state.tasks_hide_completed === 'boolean') {
    tasksHideCompleted.set(state.tasks_hide_completed);
  }
  if (typeof state.tasks_only_flagged === 'boolean') tasksOnlyFlagged.set(state.tasks_only_flagged);
  if (typeof state.tasks_sort === 'string' && TASK_SORTS.includes(state.tasks_sort)) {
    tasksSort.set(state.tasks_sort as 'due' | 'priority' | 'note');
  }
  if (typeof state.group_notes_by_date === 'boolean') {
    groupNotesByDate.set(state.group_notes_by_date);
  }
}

/** The stores whose changes are saved with the vault's state. */
export const savedLayoutStores: ReadonlyArray<Readable<unknown>> = [
  collapsedNotebooks,
  sidebarCollapsed,
  notelistCollapsed,
  outlineWidth,
  notebookSortMode,
  notebookOrder,
  noteOrder,
  sortMode,
  groupNotesByDate,
  tasksLayout,
  tasksHideCompleted,
  tasksOnlyFlagged,
  tasksSort,
  viewMode,
  activeNotebook,
  activeTag,
];

/** Calls `changed` on every change of a saved store (and once now); returns the unsubscribers. */
export function watchSavedLayout(changed: () => void): Array<() => void> {
  return savedLayoutStores.map((store) => store.subscribe(() => changed()));
}
