// The `!` menu inside task items: priority tokens and the due date the task features read.

/** One entry of the task metadata menu. */
export interface TaskMetaItem {
  label: string;
  /** The token inserted, or null for the due-date picker. */
  token: string | null;
}

export const TASK_META_ITEMS: readonly TaskMetaItem[] = [
  { label: 'High priority', token: '!high' },
  { label: 'Medium priority', token: '!med' },
  { label: 'Low priority', token: '!low' },
  { label: 'Due date', token: null },
];

/** The query after `!` + letters at the start or after whitespace; null otherwise. */
export function taskMetaQuery(textBefore: string): string | null {
  const match = /(?:^|\s)!(\p{L}*)$/u.exec(textBefore);
  return match ? match[1]! : null;
}

/** Items whose label, or token without `!`, starts with the query (any case). */
export function filterTaskMeta(
  query: string,
  translate: (english: string) => string = (text) => text,
): TaskMetaItem[] {
  const q = query.toLowerCase();
  return TASK_META_ITEMS.filter(
    (item) =>
      translate(item.label).toLowerCase().startsWith(q) ||
      item.label.toLowerCase().startsWith(q) ||
      (item.token !== null && item.token.slice(1).startsWith(q)),
  );
}
