import { describe, expect, it } from 'vitest';
import {
  droppedOrder,
  dropSide,
  nextOrderIndex,
  withMovedEntry,
  withoutEntries,
  withPositions,
} from './customOrder';

describe('custom order', () => {
  it('next index and entry edits', () => {
    expect(nextOrderIndex({})).toBe(0);
    expect(nextOrderIndex({ a: 3, b: 1 })).toBe(4);
    const order = { a: 0, b: 1 };
    expect(withMovedEntry(order, 'a', 'c')).toEqual({ c: 0, b: 1 });
    expect(withMovedEntry(order, 'x', 'c')).toBe(order);
    expect(withoutEntries(order, ['b', 'x'])).toEqual({ a: 0 });
    expect(withoutEntries(order, ['x'])).toBe(order);
    expect(withPositions({ z: 9 }, ['b', 'a'])).toEqual({ z: 9, b: 0, a: 1 });
  });

  it.each([
    [0, 2, 'bottom', ['b', 'c', 'a', 'd']],
    [0, 2, 'top', ['b', 'a', 'c', 'd']],
    [3, 0, 'top', ['d', 'a', 'b', 'c']],
    [2, 0, 'bottom', ['a', 'c', 'b', 'd']],
    [1, 1, 'top', null],
    [1, 0, 'bottom', null],
    [1, 1, 'bottom', null],
  ] as const)('row %i dropped on %i (%s)', (from, onto, side, expected) => {
    expect(droppedOrder(['a', 'b', 'c', 'd'], from, onto, side)).toEqual(expected);
  });

  it('the half of the row under the pointer', () => {
    expect(dropSide(109, 100, 20)).toBe('top');
    expect(dropSide(110, 100, 20)).toBe('bottom');
  });
});
