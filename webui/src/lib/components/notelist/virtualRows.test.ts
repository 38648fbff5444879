// The virtual list's arithmetic: estimates, the drawn window and the steady anchor.
import { describe, expect, it } from 'vitest';
import {
  estimateHeight,
  heightChanged,
  OVERSCAN,
  revealScroll,
  rowAt,
  rowOffsets,
  rowWindow,
  steadyScroll,
} from './virtualRows';

const uniform = (count: number, height: number) =>
  rowOffsets(
    Array.from({ length: count }, (_, i) => `r${i}`),
    () => height,
  );

describe('estimates', () => {
  it.each([
    ['note', false, false, 62],
    ['note', true, false, 33],
    ['note', false, true, 90],
    ['note', true, true, 50],
    ['section', false, false, 32],
    ['section', true, true, 32],
  ] as const)('%s compact=%s mobile=%s → %d', (kind, compact, mobile, height) =>
    expect(estimateHeight(kind, compact, mobile)).toBe(height),
  );
});

describe('offsets and window', () => {
  it('sums heights with one more entry than rows', () => {
    expect([...rowOffsets(['a', 'b', 'c'], (_, i) => [10, 20, 30][i]!)]).toEqual([0, 10, 30, 60]);
  });

  it.each([
    [0, 0],
    [-50, 0],
    [61.9, 0],
    [62, 1],
    [99_999_999, 999],
  ])('row at %d is %d', (y, row) => expect(rowAt(uniform(1000, 62), y)).toBe(row));

  it('draws 10 rows beyond each edge and sizes the spacers', () => {
    const offsets = uniform(1000, 62);
    const win = rowWindow(offsets, 62 * 100, 620);
    expect(win.anchor).toBe(100);
    expect(win.start).toBe(100 - OVERSCAN);
    expect(win.end).toBe(110 + OVERSCAN + 1);
    expect(win.top).toBe(62 * 90);
    expect(win.bottom).toBe(62 * (1000 - 121));
  });

  it('clamps at both ends and handles an empty list', () => {
    expect(rowWindow(uniform(5, 62), 0, 600)).toMatchObject({ start: 0, end: 5, bottom: 0 });
    expect(rowWindow(uniform(0, 62), 100, 600)).toEqual({
      anchor: 0,
      start: 0,
      end: 0,
      top: 0,
      bottom: 0,
    });
  });
});

describe('measuring', () => {
  it.each([
    [undefined, 40, true],
    [62, 62.5, false],
    [62, 62.51, true],
    [62, 61.4, true],
    [62, 0, false],
  ])('known %s measured %d: changed %s', (known, measured, changed) =>
    expect(heightChanged(known, measured)).toBe(changed),
  );
});

describe('steady anchor', () => {
  it('moves the scroll position by the anchor shift so the row stays within 0.5 px', () => {
    const keys = Array.from({ length: 200 }, (_, i) => `r${i}`);
    const before = rowOffsets(keys, () => 62);
    const scrollTop = 62 * 50 + 17;
    const anchor = rowWindow(before, scrollTop, 600).anchor;
    const screenBefore = before[anchor]! - scrollTop;
    // Rows above the viewport wrap their tags and grow.
    const after = rowOffsets(keys, (_, i) => (i < anchor ? 81.25 : 62));
    const target = steadyScroll(
      { anchorOffset: before[anchor]!, scrollTop, pinnedBottom: false },
      { anchorOffset: after[anchor]!, scrollTop, pinnedBottom: false, maxScroll: 1e9 },
    );
    expect(target).not.toBeNull();
    expect(Math.abs(after[anchor]! - target! - screenBefore)).toBeLessThanOrEqual(0.5);
  });

  it('stays at the bottom when pinned, and leaves a moved position alone', () => {
    const pinned = { anchorOffset: 0, scrollTop: 100, pinnedBottom: true };
    expect(steadyScroll(pinned, { ...pinned, anchorOffset: 40, maxScroll: 900 })).toBe(900);
    const moved = steadyScroll(
      { anchorOffset: 0, scrollTop: 100, pinnedBottom: false },
      { anchorOffset: 40, scrollTop: 130, pinnedBottom: false, maxScroll: 900 },
    );
    expect(moved).toBeNull();
  });
});

describe('revealScroll', () => {
  it.each([
    [620, 62, 0, 600, 620 - 269],
    [100, 62, 0, 600, null],
    [0, 62, 300, 600, 0],
    [1000, 800, 0, 600, 1000],
  ])('row at %d (%d high), scroll %d, viewport %d → %s', (top, height, scroll, view, target) =>
    expect(revealScroll(top, height, scroll, view)).toBe(target),
  );
});
