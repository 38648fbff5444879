import { describe, expect, it } from 'vitest';
import {
  arrowTarget,
  foldForSearch,
  nextTypeaheadBuffer,
  placeMenu,
  typeaheadMatch,
} from './selectMenuLogic';

const labels = ['English', 'Português (Portugal)', 'Polski', 'Português (Brasil)', 'Русский'];

describe('type-ahead', () => {
  it.each([
    ['', 'p', 1000, 'p'],
    ['p', 'p', 100, 'p'],
    ['pp', 'p', 100, 'p'],
    ['p', 'o', 100, 'po'],
    ['po', 'o', 700, 'o'],
    ['po', 'r', 699, 'por'],
  ])('buffer %o + %o after %i ms -> %o', (buffer, char, elapsed, expected) => {
    expect(nextTypeaheadBuffer(buffer, char, elapsed)).toBe(expected);
  });

  it('repeated p steps through the P options and wraps around', () => {
    let highlight = 0;
    const seen: number[] = [];
    for (let i = 0; i < 4; i++) {
      highlight = typeaheadMatch(labels, 'p', highlight) ?? highlight;
      seen.push(highlight);
    }
    expect(seen).toEqual([1, 2, 3, 1]);
  });

  it('po moves to the next Po option after the highlighted one, itself last', () => {
    expect(typeaheadMatch(labels, 'po', 1)).toBe(2);
    expect(typeaheadMatch(labels, 'por', 1)).toBe(3);
    expect(typeaheadMatch(['Only'], 'o', 0)).toBe(0);
    expect(typeaheadMatch(labels, 'zz', 0)).toBeNull();
  });

  it('ignores accents and letter case', () => {
    expect(foldForSearch('Español')).toBe('espanol');
    expect(typeaheadMatch(['Français', 'Deutsch'], 'fra', -1)).toBe(0);
  });
});

describe('arrow keys', () => {
  it.each([
    ['ArrowDown', -1, 3, 0],
    ['ArrowUp', -1, 3, 2],
    ['ArrowDown', 2, 3, 2],
    ['ArrowUp', 0, 3, 0],
    ['ArrowDown', 0, 3, 1],
    ['Home', 2, 3, 0],
    ['End', 0, 3, 2],
    ['ArrowDown', 0, 0, null],
  ] as const)('%s from %i of %i -> %o', (key, highlight, count, expected) => {
    expect(arrowTarget(key, highlight, count)).toBe(expected);
  });
});

describe('placement', () => {
  const viewport = { top: 0, left: 0, right: 800, bottom: 600, width: 800 };
  const box = (top: number, left = 100, width = 200) => ({
    top,
    left,
    right: left + width,
    bottom: top + 40,
    width,
  });

  it('opens upwards near the bottom when there is more room above', () => {
    const placed = placeMenu(box(500), viewport, 300, false);
    expect(placed.upwards).toBe(true);
    expect(placed.maxHeight).toBe(320);
    expect(placed.top).toBe(500 - 4 - 302);
  });

  it('opens downwards with room below', () => {
    const placed = placeMenu(box(100), viewport, 300, false);
    expect(placed).toMatchObject({ upwards: false, top: 144, left: 100, width: 200 });
  });

  it('keeps the menu inside the right edge and gives compact menus 240 px', () => {
    const placed = placeMenu(box(100, 700, 38), viewport, 100, true);
    expect(placed.width).toBe(240);
    expect(placed.left).toBe(792 - 240);
  });

  it('keeps at least 36 px of height', () => {
    const tiny = { top: 0, left: 0, right: 800, bottom: 60, width: 800 };
    expect(placeMenu(box(8), tiny, 200, false).maxHeight).toBe(36);
  });
});
