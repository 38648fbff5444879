// The arithmetic of the virtual note list: estimated and measured heights, the drawn window
// and the anchor that keeps the row under the user's eyes in place while heights change.

/** Rows drawn beyond each edge of the viewport. */
export const OVERSCAN = 10;
/**
 * Rows drawn beyond the viewport in the start-up's first rows: each row drawn is on the way to
 * them, and the ones out of sight wait for the next frame. A few cover rows shorter than their
 * estimate.
 */
export const FIRST_ROWS_OVERSCAN = 3;
/** Height changes up to this are rounding and are ignored. */
export const MEASURE_THRESHOLD = 0.5;

/** Estimated height of a row before it is measured. */
export function estimateHeight(
  kind: 'note' | 'section',
  compact: boolean,
  mobile: boolean,
): number {
  if (kind === 'section') return 32;
  if (mobile) return compact ? 50 : 90;
  return compact ? 33 : 62;
}

/** Running offsets: one entry more than rows, starting at 0. */
export function rowOffsets(
  keys: readonly string[],
  heightOf: (key: string, index: number) => number,
): Float64Array {
  const offsets = new Float64Array(keys.length + 1);
  for (let i = 0; i < keys.length; i++) offsets[i + 1] = offsets[i]! + heightOf(keys[i]!, i);
  return offsets;
}

/** The last row whose offset is at most `y` (at least 0, never past the last row). */
export function rowAt(offsets: Float64Array, y: number): number {
  const rows = offsets.length - 1;
  if (rows <= 0) return 0;
  const target = Math.max(0, y);
  let low = 0;
  let high = rows - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (offsets[mid]! <= target) low = mid;
    else high = mid - 1;
  }
  return low;
}

/** The drawn slice of rows and the two spacers around it. */
export interface RowWindow {
  anchor: number;
  start: number;
  end: number;
  top: number;
  bottom: number;
}

/** The rows to draw for a scroll position `y` (relative to the rows) and viewport height `h`. */
export function rowWindow(
  offsets: Float64Array,
  y: number,
  h: number,
  overscan: number = OVERSCAN,
): RowWindow {
  const rows = offsets.length - 1;
  if (rows <= 0) return { anchor: 0, start: 0, end: 0, top: 0, bottom: 0 };
  const anchor = rowAt(offsets, y);
  const last = rowAt(offsets, y + h);
  const start = Math.max(0, anchor - overscan);
  const end = Math.min(rows, last + overscan + 1);
  return {
    anchor,
    start,
    end,
    top: offsets[start]!,
    bottom: offsets[rows]! - offsets[end]!,
  };
}

/** Whether a measured height replaces the known one. */
export function heightChanged(known: number | undefined, measured: number): boolean {
  if (!(measured > 0)) return false;
  return known === undefined || Math.abs(known - measured) > MEASURE_THRESHOLD;
}

/** Where to scroll after new offsets: keep the anchor row's screen position. */
export function steadyScroll(
  before: { anchorOffset: number; scrollTop: number; pinnedBottom: boolean },
  after: { anchorOffset: number; scrollTop: number; pinnedBottom: boolean; maxScroll: number },
): number | null {
  if (before.pinnedBottom && after.pinnedBottom) return after.maxScroll;
  if (after.scrollTop !== before.scrollTop) return null;
  const shift = after.anchorOffset - before.anchorOffset;
  return shift === 0 ? null : before.scrollTop + shift;
}

/** The scroll position that centres a row, or null when it is already wholly visible. */
export function revealScroll(
  rowTop: number,
  rowHeight: number,
  scrollTop: number,
  viewport: number,
): number | null {
  if (rowTop >= scrollTop && rowTop + rowHeight <= scrollTop + viewport) return null;
  return Math.max(0, rowTop - Math.max(0, viewport - rowHeight) / 2);
}

/** What is drawn: the window's rows plus rows kept outside it, each at its own offset. */
export interface DrawnRows {
  /** Space above the first drawn row. */
  top: number;
  /** Drawn rows in ascending order. */
  indices: number[];
  /** Space above each drawn row that stands for the rows left out before it. */
  gaps: number[];
  /** Space below the last drawn row. */
  bottom: number;
}

/**
 * The window's rows together with `kept` rows (the focused row, the keyboard's current row):
 * those stay in the page wherever the scroll is, so the focus never falls off the list. Rows
 * are in ascending order, so a kept row never changes place among its neighbours.
 */
export function drawnRows(
  offsets: Float64Array,
  win: RowWindow,
  kept: readonly number[],
): DrawnRows {
  const rows = offsets.length - 1;
  const outside = kept
    .filter((index) => index >= 0 && index < rows && (index < win.start || index >= win.end))
    .sort((a, b) => a - b);
  const indices: number[] = [];
  const gaps: number[] = [];
  let next = 0;
  const push = (index: number) => {
    if (indices.length > 0 && index === indices[indices.length - 1]) return;
    gaps.push(indices.length === 0 ? 0 : offsets[index]! - offsets[next]!);
    indices.push(index);
    next = index + 1;
  };
  let k = 0;
  while (k < outside.length && outside[k]! < win.start) push(outside[k++]!);
  for (let index = win.start; index < win.end; index++) push(index);
  while (k < outside.length) push(outside[k++]!);
  if (indices.length === 0) return { top: 0, indices, gaps, bottom: offsets[rows] ?? 0 };
  return {
    top: offsets[indices[0]!]!,
    indices,
    gaps,
    bottom: offsets[rows]! - offsets[next]!,
  };
}

/** Keys that move the keyboard's current row. */
export const MOVE_KEYS = ['ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown'] as const;
export type MoveKey = (typeof MOVE_KEYS)[number];

function firstFocusable(
  from: number,
  to: number,
  focusable: (index: number) => boolean,
): number | null {
  const step = to >= from ? 1 : -1;
  for (let index = from; step > 0 ? index <= to : index >= to; index += step) {
    if (focusable(index)) return index;
  }
  return null;
}

/**
 * The row a key moves the current row to, skipping rows that take no focus; null when it stays.
 * Page keys go a viewport's height, and at least one row.
 */
export function keyTarget(
  key: MoveKey,
  current: number,
  offsets: Float64Array,
  viewport: number,
  focusable: (index: number) => boolean,
): number | null {
  const rows = offsets.length - 1;
  if (rows <= 0) return null;
  const last = rows - 1;
  const here = Math.max(0, Math.min(current, last));
  let target: number | null;
  switch (key) {
    case 'Home':
      target = firstFocusable(0, last, focusable);
      break;
    case 'End':
      target = firstFocusable(last, 0, focusable);
      break;
    case 'ArrowDown':
      target = here < last ? firstFocusable(here + 1, last, focusable) : null;
      break;
    case 'ArrowUp':
      target = here > 0 ? firstFocusable(here - 1, 0, focusable) : null;
      break;
    case 'PageDown': {
      if (here >= last) return null;
      const landing = Math.max(here + 1, rowAt(offsets, offsets[here]! + viewport));
      target =
        firstFocusable(landing, last, focusable) ??
        firstFocusable(landing - 1, here + 1, focusable);
      break;
    }
    case 'PageUp': {
      if (here <= 0) return null;
      const landing = Math.min(here - 1, rowAt(offsets, offsets[here]! - viewport));
      target =
        firstFocusable(landing, 0, focusable) ?? firstFocusable(landing + 1, here - 1, focusable);
      break;
    }
  }
  return target === current ? null : target;
}
