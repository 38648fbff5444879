// The virtual list's arithmetic: estimates, the drawn window, the rows kept drawn outside it,
// the keyboard's moves and the steady anchor.
import { describe, expect, it } from 'vitest';
import {
  drawnRows,
  estimateHeight,
  heightChanged,
  keyTarget,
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

describe('rows kept drawn outside the window', () => {
  // A seeded mulberry32: the same sequence every run.
  let seed = 11;
  const random = () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };

  // Whatever the scroll and the kept rows: every kept row is drawn, the drawn rows ascend, and
  // the spaces put each drawn row at its own offset and add up to the list's height.
  it('draws every kept row at its own offset, wherever the window is', () => {
    for (let round = 0; round < 300; round++) {
      const count = 1 + Math.floor(random() * 3000);
      const heights = Array.from({ length: count }, () => 20 + Math.floor(random() * 80));
      const offsets = rowOffsets(
        heights.map((_, i) => `r${i}`),
        (_, i) => heights[i]!,
      );
      const total = offsets[count]!;
      const win = rowWindow(offsets, random() * total, 100 + random() * 900);
      const kept = Array.from({ length: Math.floor(random() * 3) }, () =>
        random() < 0.2
          ? win.start + Math.floor(random() * (win.end - win.start))
          : Math.floor(random() * count),
      );
      const drawn = drawnRows(offsets, win, kept);
      for (const index of kept) expect(drawn.indices).toContain(index);
      for (let i = win.start; i < win.end; i++) expect(drawn.indices).toContain(i);
      expect(drawn.indices.length).toBe(new Set([...kept, ...drawn.indices]).size);
      let y = drawn.top;
      drawn.indices.forEach((index, position) => {
        if (position > 0) expect(index).toBeGreaterThan(drawn.indices[position - 1]!);
        y += drawn.gaps[position]!;
        expect(y).toBe(offsets[index]);
        y += heights[index]!;
      });
      expect(y + drawn.bottom).toBe(total);
    }
  });

  it('is the window itself when nothing is kept outside it', () => {
    const offsets = uniform(1000, 62);
    const win = rowWindow(offsets, 62 * 500, 620);
    const drawn = drawnRows(offsets, win, [505, -1, 5000]);
    expect(drawn.indices).toEqual(
      Array.from({ length: win.end - win.start }, (_, i) => win.start + i),
    );
    expect(drawn.gaps.every((gap) => gap === 0)).toBe(true);
    expect([drawn.top, drawn.bottom]).toEqual([win.top, win.bottom]);
  });

  it('puts a row kept above the window and one below it around the window', () => {
    const offsets = uniform(1000, 10);
    const win = rowWindow(offsets, 5000, 100);
    const drawn = drawnRows(offsets, win, [900, 3, 900]);
    expect(drawn.indices[0]).toBe(3);
    expect(drawn.indices.at(-1)).toBe(900);
    expect(drawn.top).toBe(30);
    expect(drawn.gaps[1]).toBe(10 * (win.start - 4));
    expect(drawn.gaps.at(-1)).toBe(10 * (900 - win.end));
    expect(drawn.bottom).toBe(10 * 99);
  });
});

describe('keyboard moves', () => {
  // Rows of 50 px; sections (not focusable) at 0, 5 and 6, and the list ends with a section.
  const offsets = uniform(40, 50);
  const sections = new Set([0, 5, 6, 39]);
  const focusable = (index: number) => !sections.has(index);
  it.each([
    ['ArrowDown', 1, 2],
    ['ArrowDown', 4, 7],
    ['ArrowDown', 38, null],
    ['ArrowUp', 7, 4],
    ['ArrowUp', 1, null],
    ['Home', 20, 1],
    ['Home', 1, null],
    ['End', 3, 38],
    ['End', 38, null],
    // A page of 500 px is ten rows.
    ['PageDown', 1, 11],
    ['PageDown', 30, 38],
    ['PageDown', 38, null],
    ['PageUp', 20, 10],
    ['PageUp', 14, 4],
    ['PageUp', 8, 1],
    ['PageUp', 1, null],
  ] as const)('%s from row %d goes to %s', (key, from, to) =>
    expect(keyTarget(key, from, offsets, 500, focusable)).toBe(to),
  );

  it('pages at least one row when a row is taller than the viewport', () => {
    const tall = rowOffsets(['a', 'b', 'c'], () => 2000);
    expect(keyTarget('PageDown', 0, tall, 500, () => true)).toBe(1);
    expect(keyTarget('PageUp', 2, tall, 500, () => true)).toBe(1);
  });

  it('has nowhere to go in an empty list or one without focusable rows', () => {
    expect(keyTarget('End', 0, uniform(0, 50), 500, () => true)).toBeNull();
    expect(keyTarget('ArrowDown', 0, uniform(5, 50), 500, () => false)).toBeNull();
  });
});
