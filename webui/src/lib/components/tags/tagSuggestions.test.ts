// Suggestions and highlight movement of the tag input.
import { describe, expect, it } from 'vitest';
import type { TagCount } from '$lib/records';
import { moveHighlight, tagSuggestions } from './tagSuggestions';

const vault = (...names: string[]): TagCount[] => names.map((name) => [name, 1]);

describe('tagSuggestions', () => {
  it.each([
    ['ar', [], ['star', 'car', 'art', 'archive'], ['archive', 'art', 'car', 'star']],
    ['', ['b'], ['c', 'b', 'a'], ['a', 'c']],
    ['  AR ', [], ['Art', 'bar'], ['Art', 'bar']],
    ['work', ['work'], ['work', 'Work'], ['Work']],
    ['zz', [], ['a', 'b'], []],
  ])('typed %j with %j taken', (text, existing, names, expected) =>
    expect(tagSuggestions(text, existing, vault(...names))).toEqual(expected),
  );

  it('offers at most 8', () => {
    const names = Array.from({ length: 20 }, (_, i) => `t${String(i).padStart(2, '0')}`);
    expect(tagSuggestions('', [], vault(...names))).toEqual(names.slice(0, 8));
  });
});

describe('moveHighlight', () => {
  it.each([
    [-1, 1, 3, 0],
    [-1, -1, 3, 2],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [-1, -1, 1, 0],
    [0, 1, 0, -1],
  ] as const)('from %d by %d among %d gives %d', (from, step, count, to) =>
    expect(moveHighlight(from, step, count)).toBe(to),
  );
});
