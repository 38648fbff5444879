import { describe, expect, test } from 'vitest';
import {
  currentIndex,
  findInRuns,
  findInText,
  markWindowStart,
  nonOverlapping,
} from './findMatches';

const plain = { matchCase: false, wholeWord: false };
const starts = (text: string, query: string, options = plain) =>
  findInText(text, query, options).map((m) => m.from);

describe('finding', () => {
  test.each([
    ['aaa', 'aa', plain, [0, 1]],
    ['Cat cat CAT', 'cat', plain, [0, 4, 8]],
    ['Cat cat CAT', 'cat', { matchCase: true, wholeWord: false }, [4]],
    ['concatenate cat', 'cat', { matchCase: false, wholeWord: true }, [12]],
    ["cat's", 'cat', { matchCase: false, wholeWord: true }, [0]],
    ['cat_x cat', 'cat', { matchCase: false, wholeWord: true }, [6]],
    ['écat cat', 'cat', { matchCase: false, wholeWord: true }, [5]],
    ['a.b', '.', plain, [1]],
    ['(x) (x)', '(x)', plain, [0, 4]],
    ['', 'x', plain, []],
    ['text', '', plain, []],
  ])('%j for %j', (text, query, options, expected) => {
    expect(starts(text, query, options)).toEqual(expected);
  });

  test('whole words look at whole code points around a match', () => {
    // U+1D400 (a mathematical letter) is two code units and a letter.
    expect(starts('\u{1D400}cat cat', 'cat', { matchCase: false, wholeWord: true })).toEqual([6]);
    expect(starts('😀cat', 'cat', { matchCase: false, wholeWord: true })).toEqual([2]);
  });

  test('case folding that changes lengths still finds the right places', () => {
    const text = 'İstanbul and istanbul';
    const found = findInText(text, 'stanbul', plain);
    expect(found.map((m) => text.slice(m.from, m.to))).toEqual(['stanbul', 'stanbul']);
  });

  test('runs are searched apart and mapped to document positions', () => {
    const runs = [
      { text: 'one fo', start: 1 },
      { text: 'o two foo', start: 10 },
    ];
    expect(findInRuns(runs, 'foo', plain)).toEqual([{ from: 16, to: 19 }]);
  });
});

describe('current match and the drawn window', () => {
  const matches = [0, 10, 20].map((from) => ({ from, to: from + 2 }));
  test.each([
    [0, 0],
    [5, 1],
    [10, 1],
    [25, 2],
  ])('anchor %i makes %i current', (anchor, index) => {
    expect(currentIndex(matches, anchor)).toBe(index);
  });

  test.each([
    [0, 2000, 0],
    [1000, 2000, 750],
    [1990, 2000, 1500],
    [10, 100, 0],
  ])('current %i of %i draws from %i', (current, count, start) => {
    expect(markWindowStart(current, count)).toBe(start);
  });
});

describe('replace all', () => {
  test('overlapping matches are kept once: aa in aaa keeps the first', () => {
    const matches = findInText('aaa', 'aa', plain);
    expect(nonOverlapping(matches)).toEqual([{ from: 0, to: 2 }]);
  });
});
