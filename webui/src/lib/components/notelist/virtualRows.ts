// The arithmetic of the virtual note list: estimated and measured heights, the drawn window
// and the anchor that keeps the row under the user's eyes in place while heights change.

/** Rows drawn beyond each edge of the viewport. */
export const OVERSCAN = 10;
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
export function rowWindow(offsets: Float64Array, y: number, h: number): RowWindow {
  const rows = offsets.length - 1;
  if (rows <= 0) return { anchor: 0, start: 0, end: 0, top: 0, bottom: 0 };
  const anchor = rowAt(offsets, y);
  const last = rowAt(offsets, y + h);
  const start = Math.max(0, anchor - OVERSCAN);
  const end = Math.min(rows, last + OVERSCAN + 1);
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
