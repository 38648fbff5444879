// The keyboard and placement rules of the select menu, apart from its markup so they can
// be checked on their own.

/** How long type-ahead keys keep adding to one search. */
export const TYPEAHEAD_MS = 700;

/** Text folded for type-ahead: decomposed, combining marks removed, lower case. */
export function foldForSearch(text: string): string {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

/** The type-ahead buffer after one more character. */
export function nextTypeaheadBuffer(buffer: string, char: string, elapsedMs: number): string {
  const next = elapsedMs >= TYPEAHEAD_MS ? char : buffer + char;
  const chars = [...next];
  // A repeated single letter steps through the options that begin with it.
  if (chars.length > 1 && chars.every((c) => c === chars[0])) return chars[0]!;
  return next;
}

/** The first option after `highlight` (wrapping, itself last) whose label starts with `buffer`. */
export function typeaheadMatch(
  labels: readonly string[],
  buffer: string,
  highlight: number,
): number | null {
  const needle = foldForSearch(buffer);
  const count = labels.length;
  for (let step = 1; step <= count; step++) {
    const index = (((highlight + step) % count) + count) % count;
    if (foldForSearch(labels[index]!).startsWith(needle)) return index;
  }
  return null;
}

/** The option an arrow, Home or End key moves to, or null without options. */
export function arrowTarget(
  key: 'ArrowDown' | 'ArrowUp' | 'Home' | 'End',
  highlight: number,
  count: number,
): number | null {
  if (count === 0) return null;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  if (highlight < 0) return key === 'ArrowUp' ? count - 1 : 0;
  const moved = highlight + (key === 'ArrowDown' ? 1 : -1);
  return Math.min(count - 1, Math.max(0, moved));
}

/** A box on screen. */
export interface Box {
  top: number;
  left: number;
  right: number;
  bottom: number;
  width: number;
}

/** Where the open menu goes. */
export interface MenuPlacement {
  top: number;
  left: number;
  width: number;
  maxHeight: number;
  upwards: boolean;
}

/** Places the menu beside its trigger inside the viewport (shrunk by 8 px on each side). */
export function placeMenu(
  trigger: Box,
  viewport: Box,
  contentHeight: number,
  compact: boolean,
): MenuPlacement {
  const view = {
    top: viewport.top + 8,
    left: viewport.left + 8,
    right: viewport.right - 8,
    bottom: viewport.bottom - 8,
  };
  const viewWidth = view.right - view.left;
  const width = Math.min(compact ? 240 : trigger.width, viewWidth);
  const below = view.bottom - trigger.bottom - 4;
  const above = trigger.top - view.top - 4;
  const upwards = below < Math.min(240, contentHeight) && above > below;
  const maxHeight = Math.min(320, Math.max(36, upwards ? above : below));
  const top = upwards
    ? trigger.top - 4 - Math.min(contentHeight + 2, maxHeight)
    : trigger.bottom + 4;
  let left = trigger.left;
  if (left + width > view.right) left = view.right - width;
  if (left < view.left) left = view.left;
  return { top, left, width, maxHeight, upwards };
}
