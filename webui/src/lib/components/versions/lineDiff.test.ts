// The comparison the review panel shows: edit scripts, the fallback, context and collapsing.
import { describe, expect, it } from 'vitest';
import { diffLines, fallbackParts, myersParts, normaliseForDiff, splitLines } from './lineDiff';

const lines = (n: number, label = 'line') =>
  Array.from({ length: n }, (_, i) => `${label} ${i + 1}`).join('\n') + '\n';

/** Applies an edit script to the base, giving the other side back. */
function apply(parts: { kind: string; lines: string[] }[]): { base: string; version: string } {
  let base = '';
  let version = '';
  for (const part of parts) {
    const text = part.lines.join('');
    if (part.kind !== 'added') base += text;
    if (part.kind !== 'removed') version += text;
  }
  return { base, version };
}

describe('normaliseForDiff', () => {
  it.each([
    ['', ''],
    ['\n\r\n', ''],
    ['\r\n\na\nb', 'a\nb\n'],
    ['a\n\n\n', 'a\n'],
    ['a\r\nb\r\n', 'a\r\nb\n'],
  ])('%j becomes %j', (input, expected) => {
    expect(normaliseForDiff(input)).toBe(expected);
  });
});

describe('myersParts', () => {
  it.each([
    ['a\nb\nc\n', 'a\nx\nc\n', 2],
    ['', 'a\nb\n', 2],
    ['a\nb\n', '', 2],
    ['a\nb\nc\nd\n', 'b\nc\nd\ne\n', 2],
    ['x\ny\nz\n', 'x\ny\nz\n', 0],
  ])('%j to %j takes the shortest script', (a, b, edits) => {
    const parts = myersParts(splitLines(a), splitLines(b), 1000)!;
    expect(apply(parts)).toEqual({ base: a, version: b });
    const changed = parts.filter((p) => p.kind !== 'unchanged');
    expect(changed.reduce((sum, p) => sum + p.lines.length, 0)).toBe(edits);
  });

  it('gives up past the edit bound and the fallback keeps the common ends', () => {
    const a = splitLines('head\n' + lines(30, 'a') + 'tail\n');
    const b = splitLines('head\n' + lines(30, 'b') + 'tail\n');
    expect(myersParts(a, b, 10)).toBeNull();
    const parts = fallbackParts(a, b);
    expect(parts.map((p) => [p.kind, p.lines.length])).toEqual([
      ['unchanged', 1],
      ['removed', 30],
      ['added', 30],
      ['unchanged', 1],
    ]);
  });
});

describe('diffLines', () => {
  it('shows three lines of context around one changed middle line of twenty', () => {
    const base = lines(20);
    const version = base.replace('line 10\n', 'line ten\n');
    const diff = diffLines(base, version);
    expect([diff.added, diff.removed]).toEqual([1, 1]);
    expect(diff.chunks.map((c) => [c.collapsed, c.rows.length])).toEqual([
      [true, 6],
      [false, 3 + 2 + 3],
      [true, 7],
    ]);
    const visible = diff.chunks[1]!.rows;
    expect(visible[0]).toEqual({
      kind: 'unchanged',
      text: 'line 7',
      baseLine: 7,
      versionLine: 7,
      newline: true,
    });
    expect(visible.filter((r) => r.kind !== 'unchanged')).toEqual([
      { kind: 'removed', text: 'line 10', baseLine: 10, versionLine: null, newline: true },
      { kind: 'added', text: 'line ten', baseLine: null, versionLine: 10, newline: true },
    ]);
  });

  it('shows an unchanged run of exactly six lines between two changes in full', () => {
    const base = 'first\n' + lines(6) + 'last\n';
    const version = 'FIRST\n' + lines(6) + 'LAST\n';
    const diff = diffLines(base, version);
    expect(diff.chunks).toHaveLength(1);
    expect(diff.chunks[0]!.collapsed).toBe(false);
    expect(diff.chunks[0]!.rows).toHaveLength(2 + 6 + 2);
  });

  it('collapses a run of seven between two changes to its middle line', () => {
    const diff = diffLines('first\n' + lines(7) + 'last\n', 'FIRST\n' + lines(7) + 'LAST\n');
    expect(diff.chunks.map((c) => [c.collapsed, c.rows.length])).toEqual([
      [false, 2 + 3],
      [true, 1],
      [false, 3 + 2],
    ]);
  });

  it('finds no change when only the final line break differs', () => {
    const diff = diffLines('a\nb\n', 'a\nb');
    expect([diff.added, diff.removed]).toEqual([0, 0]);
    expect(diff.chunks.flatMap((c) => c.rows).every((r) => r.newline)).toBe(true);
  });

  it('compares CRLF and LF texts as equal', () => {
    const diff = diffLines('a\r\nb\r\nc\r\n', 'a\nb\nc\n');
    expect([diff.added, diff.removed]).toEqual([0, 0]);
  });

  it('counts lines only one side has after the fallback', () => {
    const diff = diffLines(lines(40, 'a'), lines(40, 'b'), 5);
    expect([diff.added, diff.removed]).toEqual([40, 40]);
  });
});
