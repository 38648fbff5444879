import { describe, expect, test } from 'vitest';
import { read } from '../testing/docs';
import { currentEntry, mapOutline, richOutline, sourceOutline } from './outline';

const summary = (text: string) =>
  sourceOutline(text).map((entry) => [entry.level, entry.text, text.slice(entry.pos, entry.end)]);

describe('text editor outline', () => {
  test.each([
    ['atx with closing marks', '# One #\n\ntext', [[1, 'One', '# One #']]],
    [
      'setext spans two lines',
      'Two\n===\n\nthree\n---',
      [
        [1, 'Two', 'Two\n==='],
        [2, 'three', 'three\n---'],
      ],
    ],
    [
      'inline syntax reduced to text',
      '## A *b* `c` [d](x.md)  e\n',
      [[2, 'A b c d e', '## A *b* `c` [d](x.md)  e']],
    ],
    [
      'in a quote and a list',
      '> ### Q\n\n- #### L\n',
      [
        [3, 'Q', '> ### Q'],
        [4, 'L', '- #### L'],
      ],
    ],
    ['not in fenced code', '```\n# no\n```\n# yes', [[1, 'yes', '# yes']]],
    [
      'a reference definition is no heading text',
      '[a]: /u\n===\n\n# [x][a]',
      [[1, 'x', '# [x][a]']],
    ],
  ])('%s', (_name, text, expected) => {
    expect(summary(text)).toEqual(expected);
  });

  test('lines inside display math are no headings, also inside a quote', () => {
    const text = '$$\n# not a heading\n$$\n\n> $$\n> # nor this\n> $$\n\n# Real';
    expect(summary(text)).toEqual([[1, 'Real', '# Real']]);
  });

  test('a dollar pair that opens no math block leaves headings alone', () => {
    expect(summary('Cost $$ here\n# After').map((e) => e[1])).toEqual(['After']);
  });
});

describe('rich editor outline', () => {
  test('headings at any depth in document order', () => {
    const doc = read(
      '# Top\n\n> ## Quoted\n\n- item\n\n  ### In list\n\n<details><summary>S</summary>\n\n#### Inside\n\n</details>\n',
    );
    const entries = richOutline(doc);
    expect(entries.map((e) => [e.level, e.text])).toEqual([
      [1, 'Top'],
      [2, 'Quoted'],
      [3, 'In list'],
      [4, 'Inside'],
    ]);
    for (const entry of entries) expect(doc.nodeAt(entry.pos)?.type.name).toBe('heading');
  });
});

describe('moving entries with edits', () => {
  const entries = [
    { level: 1, text: 'a', pos: 0, end: 5 },
    { level: 2, text: 'b', pos: 10, end: 15 },
    { level: 2, text: 'c', pos: 20, end: 25 },
  ];

  test('an insert before shifts, a deleted start drops, an emptied entry drops', () => {
    // Insert 3 at 8; delete 9..16 (takes b's start); c collapses to nothing.
    const map = (pos: number) => {
      if (pos >= 20) return { pos: 21, deleted: false };
      if (pos >= 9 && pos <= 16) return { pos: 9, deleted: true };
      return { pos: pos >= 8 ? pos + 3 : pos, deleted: false };
    };
    expect(mapOutline(entries, map)).toEqual([{ level: 1, text: 'a', pos: 0, end: 5 }]);
  });

  test('the current entry is the last one starting at or before the limit', () => {
    expect(currentEntry(entries, -1)).toBe(-1);
    expect(currentEntry(entries, 0)).toBe(0);
    expect(currentEntry(entries, 19)).toBe(1);
    expect(currentEntry(entries, 100)).toBe(2);
  });
});
