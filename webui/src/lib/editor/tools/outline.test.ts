import { describe, expect, test } from 'vitest';
import { read } from '../testing/docs';
import {
  currentByTop,
  currentEntry,
  mapOutline,
  richOutline,
  sourceOutline,
  type HeadingTop,
} from './outline';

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

describe('the current entry by the headings on screen', () => {
  // What measuring every heading from the first gives: the last drawn one before the first
  // laid-out heading under the limit (a heading in a closed section sits at 0).
  function measuredAll(tops: readonly HeadingTop[], limit: number): number {
    let found = -1;
    for (let i = 0; i < tops.length; i++) {
      const top = tops[i]!;
      if (top === null) continue;
      if ((top === 'hidden' ? 0 : top) <= limit) found = i;
      else break;
    }
    return found;
  }

  const H = 'hidden' as const;
  test.each<[string, HeadingTop[], number]>([
    ['none', [], 50],
    ['all below', [100, 200, 300], 50],
    ['all above', [-300, -200, 10], 50],
    ['exactly at the limit', [0, 50, 51], 50],
    ['in the middle', [-100, 0, 40, 60, 90, 400], 50],
    ['undrawn ones passed over', [null, 10, null, null, 80, null], 50],
    ['undrawn at the end', [10, 20, null, null], 50],
    ['only undrawn', [null, null, null], 50],
    ['a closed section before the first below', [10, H, H, 120, 130], 50],
    ['a closed section after it', [10, 120, H, H, 130], 50],
    ['closed and undrawn around the limit', [H, 10, null, H, null, 90, H], 50],
    ['only closed ones', [H, H], 50],
  ])('%s', (_name, tops, limit) => {
    // From every entry as the place to start, and from outside the list.
    for (let near = -2; near <= tops.length + 2; near++) {
      expect(currentByTop(tops.length, (i) => tops[i]!, limit, near)).toBe(
        measuredAll(tops, limit),
      );
    }
  });

  test('agrees with measuring all, and measures a few headings of thousands', () => {
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    for (let round = 0; round < 200; round++) {
      const count = 1 + Math.floor(random() * 60);
      let y = -300;
      const tops: HeadingTop[] = Array.from({ length: count }, () => {
        const kind = random();
        if (kind < 0.15) return null;
        if (kind < 0.3) return H;
        return (y += Math.floor(random() * 40));
      });
      const limit = Math.floor(random() * 500);
      const near = Math.floor(random() * (count + 2));
      expect(currentByTop(count, (i) => tops[i]!, limit, near)).toBe(measuredAll(tops, limit));
    }

    // Near the end of a long note: from the middle, and from beside the answer.
    const tops = Array.from({ length: 3000 }, (_, i) => i * 30 - 88_000);
    const measures = (near?: number) => {
      const asked = new Set<number>();
      const current = currentByTop(
        tops.length,
        (i) => {
          asked.add(i);
          return tops[i]!;
        },
        32,
        near,
      );
      return { current, asked: asked.size };
    };
    expect(measures().current).toBe(2934);
    expect(measures().asked).toBeLessThanOrEqual(26);
    for (const near of [2930, 2934, 2935, 2940]) {
      expect(measures(near).current).toBe(2934);
      expect(measures(near).asked).toBeLessThanOrEqual(8);
    }
  });
});
