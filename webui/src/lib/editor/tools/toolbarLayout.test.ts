import { describe, expect, test } from 'vitest';
import {
  DESKTOP_GROUPS,
  dateTimeText,
  defaultGroups,
  dropIndex,
  effectiveLayout,
  keyMove,
  layoutToStore,
  moveItem,
  withSeparators,
  type EffectiveLayout,
} from './toolbarLayout';

const DESKTOP = DESKTOP_GROUPS.flat();

describe('reconciling a saved layout', () => {
  test('the desktop default has 26 items without date-time and AI', () => {
    expect(DESKTOP).toHaveLength(26);
    expect(DESKTOP).not.toContain('date-time');
    expect(DESKTOP).not.toContain('ai-actions');
  });

  test.each([
    ['no saved layout', null, { main: DESKTOP, more: [] }],
    [
      'unknown id dropped, bold once, missing ids appended in default order',
      { main: ['bold', 'nope', 'bold', 'italic'], more: ['link', 'bold'] },
      {
        main: [
          'bold',
          'italic',
          ...DESKTOP.filter((id) => !['bold', 'italic', 'link'].includes(id)),
        ],
        more: ['link'],
      },
    ],
    [
      'an id in both lists stays where main put it',
      { main: ['undo'], more: ['undo', 'redo'] },
      { main: ['undo', ...DESKTOP.filter((id) => id !== 'undo' && id !== 'redo')], more: ['redo'] },
    ],
    [
      'a mobile-only id saved on desktop is dropped',
      { main: ['date-time', 'ai-actions', 'bold'], more: [] },
      { main: ['bold', ...DESKTOP.filter((id) => id !== 'bold')], more: [] },
    ],
  ])('%s', (_name, saved, expected) => {
    expect(effectiveLayout(saved, false, true)).toEqual(expected);
  });

  test('mobile ignores the saved layout; AI actions only with a provider', () => {
    const saved = { main: ['bold'], more: ['italic'] };
    const withAi = effectiveLayout(saved, true, true);
    expect(withAi.more).toEqual([]);
    expect(withAi.main).toEqual(defaultGroups(true, true).flat());
    expect(withAi.main.at(-1)).toBe('ai-actions');
    expect(effectiveLayout(saved, true, false).main).not.toContain('ai-actions');
  });

  test('separators follow the default groups of the items as they stand', () => {
    expect(withSeparators(['insert', 'bold', 'italic', 'link', 'underline'], false)).toEqual([
      ['insert'],
      ['bold', 'italic'],
      ['link'],
      ['underline'],
    ]);
  });

  test.each([
    ['the default order with nothing in More', { main: DESKTOP, more: [] }, null],
    ['one item moved', { main: [...DESKTOP.slice(1), DESKTOP[0]!], more: [] }, 'lists'],
    ['one item in More', { main: DESKTOP.slice(1), more: [DESKTOP[0]!] }, 'lists'],
  ])('storing %s', (_name, layout, expected) => {
    const stored = layoutToStore(layout);
    if (expected === null) expect(stored).toBeNull();
    else expect(stored).toEqual(layout);
  });
});

describe('moving items while customising', () => {
  const layout: EffectiveLayout = { main: ['a', 'b', 'c'], more: ['x'] };

  test.each([
    ['later in the same area counts without itself', 'a', 'main', 2, ['b', 'a', 'c'], ['x']],
    ['to the end', 'a', 'main', 3, ['b', 'c', 'a'], ['x']],
    ['earlier', 'c', 'main', 0, ['c', 'a', 'b'], ['x']],
    ['index clamped', 'b', 'more', 99, ['a', 'c'], ['x', 'b']],
    ['into an empty place of the other area', 'x', 'main', 1, ['a', 'x', 'b', 'c'], []],
  ])('%s', (_name, id, area, index, main, more) => {
    expect(moveItem(layout, id, area as 'main' | 'more', index)).toEqual({ main, more });
  });

  test('landing where it was changes nothing', () => {
    expect(moveItem(layout, 'b', 'main', 1)).toBe(layout);
    expect(moveItem(layout, 'b', 'main', 2)).toBe(layout);
  });

  test.each([
    ['ArrowLeft', 'b', ['b', 'a', 'c'], ['x']],
    ['ArrowRight', 'b', ['a', 'c', 'b'], ['x']],
    ['Home', 'c', ['c', 'a', 'b'], ['x']],
    ['End', 'a', ['b', 'c', 'a'], ['x']],
    ['ArrowUp', 'a', ['b', 'c'], ['x', 'a']],
    ['ArrowDown', 'x', ['a', 'b', 'c', 'x'], []],
  ])('%s on %s', (key, id, main, more) => {
    const move = keyMove(layout, id, key)!;
    expect(moveItem(layout, id, move.area, move.index)).toEqual({ main, more });
  });

  test('keys that have nowhere to go', () => {
    expect(keyMove(layout, 'a', 'ArrowLeft')).toBeNull();
    expect(keyMove(layout, 'c', 'ArrowRight')).toBeNull();
    expect(keyMove(layout, 'x', 'ArrowUp')).toBeNull();
    expect(keyMove(layout, 'a', 'ArrowDown')).toBeNull();
  });

  test('a drop goes before the first entry of the nearest row whose middle is right of the pointer', () => {
    const box = (left: number, top: number) => new DOMRect(left, top, 30, 30);
    const boxes = [box(0, 0), box(40, 0), box(80, 1), box(0, 40), box(40, 40)];
    expect(dropIndex(boxes, 50, 10)).toBe(1);
    expect(dropIndex(boxes, 200, 10)).toBe(3);
    expect(dropIndex(boxes, 10, 50)).toBe(3);
    expect(dropIndex(boxes, 300, 60)).toBe(5);
    expect(dropIndex([], 0, 0)).toBe(0);
  });
});

test.each([
  [new Date(2026, 0, 5, 0, 7), '12h', '2026-01-05 12:07 AM'],
  [new Date(2026, 0, 5, 12, 30), '12h', '2026-01-05 12:30 PM'],
  [new Date(2026, 10, 25, 15, 4), '24h', '2026-11-25 15:04'],
])('date and time of %s (%s)', (now, format, text) => {
  expect(dateTimeText(now, format)).toBe(text);
});
