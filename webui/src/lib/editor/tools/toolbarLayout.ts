// The formatting bar's items and arrangements: the default groups per platform, the saved
// layout reconciled with the known items, separators, the value stored on saving, and the moves
// of the customisation mode.
import type { ToolbarLayout } from '$lib/records';
import { localDate, localTime } from './slashCommands';

/** Every item of the bar, with its English label. */
export const TOOLBAR_LABELS: Readonly<Record<string, string>> = {
  insert: 'Insert',
  heading: 'Heading',
  bold: 'Bold',
  italic: 'Italic',
  underline: 'Underline',
  strike: 'Strikethrough',
  'text-color': 'Text color',
  link: 'Link',
  'bullet-list': 'Bullet list',
  'ordered-list': 'Numbered list',
  'task-list': 'Task list',
  undo: 'Undo',
  redo: 'Redo',
  'inline-code': 'Inline code',
  'code-block': 'Code block',
  quote: 'Quote',
  details: 'Collapsible section',
  callout: 'Callout',
  table: 'Table',
  'horizontal-rule': 'Horizontal rule',
  highlight: 'Highlight',
  subscript: 'Subscript',
  superscript: 'Superscript',
  alignment: 'Text alignment',
  indent: 'Indent',
  outdent: 'Outdent',
  'date-time': 'Date and time',
  'ai-actions': 'AI actions',
};

export const DESKTOP_GROUPS: readonly (readonly string[])[] = [
  ['insert'],
  ['heading'],
  ['bold', 'italic', 'underline', 'strike', 'text-color'],
  ['link'],
  ['bullet-list', 'ordered-list', 'task-list'],
  ['undo', 'redo'],
  ['inline-code', 'code-block', 'quote', 'details', 'callout', 'table', 'horizontal-rule'],
  ['highlight', 'subscript', 'superscript'],
  ['alignment'],
  ['indent', 'outdent'],
];

export const MOBILE_GROUPS: readonly (readonly string[])[] = [
  ['insert'],
  ['heading'],
  ['bold', 'italic', 'underline', 'strike'],
  ['link'],
  ['bullet-list', 'ordered-list', 'task-list', 'indent', 'outdent'],
  ['highlight'],
  ['date-time'],
  ['undo', 'redo'],
  ['ai-actions'],
];

/** The platform's default groups, `ai-actions` only with a provider, empty groups dropped. */
export function defaultGroups(mobile: boolean, aiConfigured: boolean): string[][] {
  return (mobile ? MOBILE_GROUPS : DESKTOP_GROUPS)
    .map((group) => group.filter((id) => id !== 'ai-actions' || aiConfigured))
    .filter((group) => group.length > 0);
}

/** The two areas of the bar, in order. */
export interface EffectiveLayout {
  main: string[];
  more: string[];
}

/** The layout to draw: the saved one with unknown and repeated ids dropped, new ids appended. */
export function effectiveLayout(
  saved: ToolbarLayout | null,
  mobile: boolean,
  aiConfigured: boolean,
): EffectiveLayout {
  const known = defaultGroups(mobile, aiConfigured).flat();
  if (mobile || !saved) return { main: known, more: [] };
  const knownSet = new Set(known);
  const used = new Set<string>();
  const take = (ids: readonly string[] | undefined) => {
    const out: string[] = [];
    for (const id of ids ?? []) {
      if (typeof id !== 'string' || !knownSet.has(id) || used.has(id)) continue;
      used.add(id);
      out.push(id);
    }
    return out;
  };
  const main = take(saved.main);
  const more = take(saved.more);
  for (const id of known) if (!used.has(id)) main.push(id);
  return { main, more };
}

/** The `main` list cut into groups: a new one wherever the default group changes. */
export function withSeparators(main: readonly string[], mobile: boolean): string[][] {
  const groupOf = new Map<string, number>();
  (mobile ? MOBILE_GROUPS : DESKTOP_GROUPS).forEach((group, index) => {
    for (const id of group) groupOf.set(id, index);
  });
  const groups: string[][] = [];
  let previous: number | undefined;
  for (const id of main) {
    const group = groupOf.get(id);
    if (!groups.length || group !== previous) groups.push([]);
    groups[groups.length - 1]!.push(id);
    previous = group;
  }
  return groups;
}

/** What saving stores: null for the desktop defaults, else both lists. */
export function layoutToStore(layout: EffectiveLayout): ToolbarLayout | null {
  const defaults = DESKTOP_GROUPS.flat();
  const isDefault =
    layout.more.length === 0 &&
    layout.main.length === defaults.length &&
    layout.main.every((id, i) => id === defaults[i]);
  return isDefault ? null : { main: [...layout.main], more: [...layout.more] };
}

/** A saved layout as comparable text. */
export function layoutText(layout: ToolbarLayout | null | undefined): string {
  return JSON.stringify(layout ?? null);
}

export type ToolbarArea = 'main' | 'more';

/**
 * Moves an item to an area at an insertion index (0 … the area's length); within the same area
 * a later place counts without the item itself. Returns the same object when nothing changes.
 */
export function moveItem(
  layout: EffectiveLayout,
  id: string,
  area: ToolbarArea,
  index: number,
): EffectiveLayout {
  const from: ToolbarArea | null = layout.main.includes(id)
    ? 'main'
    : layout.more.includes(id)
      ? 'more'
      : null;
  if (!from) return layout;
  const oldIndex = layout[from].indexOf(id);
  let at = Math.max(0, Math.min(index, layout[area].length));
  if (from === area && at > oldIndex) at -= 1;
  if (from === area && at === oldIndex) return layout;
  const next: EffectiveLayout = { main: [...layout.main], more: [...layout.more] };
  next[from].splice(oldIndex, 1);
  next[area].splice(at, 0, id);
  return next;
}

/** The move a key on a customising entry asks for, or null. */
export function keyMove(
  layout: EffectiveLayout,
  id: string,
  key: string,
): { area: ToolbarArea; index: number } | null {
  const area: ToolbarArea = layout.main.includes(id) ? 'main' : 'more';
  const index = layout[area].indexOf(id);
  if (index < 0) return null;
  switch (key) {
    case 'ArrowLeft':
      return index > 0 ? { area, index: index - 1 } : null;
    case 'ArrowRight':
      return index < layout[area].length - 1 ? { area, index: index + 2 } : null;
    case 'Home':
      return { area, index: 0 };
    case 'End':
      return { area, index: layout[area].length };
    case 'ArrowUp':
      return area === 'main' ? { area: 'more', index: layout.more.length } : null;
    case 'ArrowDown':
      return area === 'more' ? { area: 'main', index: layout.main.length } : null;
    default:
      return null;
  }
}

/** The local date and time the `date-time` item inserts. */
export function dateTimeText(now: Date, timeFormat: string | null | undefined): string {
  return `${localDate(now)} ${localTime(now, timeFormat)}`;
}

/** The drop place among an area's entries, from their boxes and the pointer. */
export function dropIndex(boxes: readonly DOMRectReadOnly[], x: number, y: number): number {
  if (!boxes.length) return 0;
  let nearest = 0;
  let best = Infinity;
  boxes.forEach((box, i) => {
    const middle = box.top + box.height / 2;
    const distance = Math.abs(middle - y);
    if (distance < best) {
      best = distance;
      nearest = i;
    }
  });
  const rowTop = boxes[nearest]!.top;
  const row = boxes.flatMap((box, i) => (Math.abs(box.top - rowTop) <= 3 ? [i] : []));
  for (const i of row) {
    const box = boxes[i]!;
    if (box.left + box.width / 2 > x) return i;
  }
  return row[row.length - 1]! + 1;
}
