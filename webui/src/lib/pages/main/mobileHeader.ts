// What the phone and tablet header shows beside its buttons.
import type { NotebookNode } from '$lib/records';
import type { ViewMode } from '$lib/stores';

/** The list's title: a catalogue key, a notebook's name, or a tag drawn with its icon. */
export type ListTitle = { key: string } | { text: string } | { tag: string };

const VIEW_KEYS: Partial<Record<ViewMode, string>> = {
  quickaccess: 'ui.quick_access',
  daily: 'ui.daily_notes',
  tasks: 'ui.tasks',
  trash: 'ui.trash',
};

export function listTitle(
  view: ViewMode,
  notebook: NotebookNode | null,
  tag: string | null,
): ListTitle {
  if (view === 'notebook') return { text: notebook?.name ?? 'Notebook' };
  if (view === 'tag') return { tag: tag ?? '' };
  return { key: VIEW_KEYS[view] ?? 'ui.all_notes' };
}

/** The badge of a release waiting to be installed; null without one. */
export function updateBadge(update: { version: string } | null): string | null {
  return update === null ? null : `v${update.version}`;
}
