import { describe, expect, test } from 'vitest';
import {
  findInlineMathRanges,
  findLegacyLinkDestinations,
  findMathBlockRanges,
} from './noteScanners';

// The text each range covers, so a wrong offset shows as a wrong slice.
const slices = (text: string, ranges: { from: number; to: number }[]) =>
  ranges.map(({ from, to }) => text.slice(from, to));

describe('findInlineMathRanges', () => {
  test.each([
    ['a $x$ b $y^2$', ['$x$', '$y^2$']],
    ['it costs $5 and $6 today', []],
    ['$a$$b$', []],
    ['über $é$ after', ['$é$']],
    ['line one $a\nb$ next', []],
    ['first run $a$\n\n   \n\nsecond run $b$', ['$a$', '$b$']],
    ['crlf $a$\r\n\r\nnext $b$\r\n', ['$a$', '$b$']],
    ['escaped \\$a$ not', []],
    ['no dollar at all', []],
  ])('%j', (text, expected) => {
    expect(slices(text, findInlineMathRanges(text))).toEqual(expected);
  });
});

describe('findMathBlockRanges', () => {
  test.each([
    ['intro\n\n$$\nx^2\n$$\nafter\n', [['$$\nx^2\n$$\n', '']]],
    ['> $$\n> a\n> $$\n', [['> $$\n> a\n> $$\n', '> ']]],
    ['  $$\n  a\n  $$', [['  $$\n  a\n  $$', '  ']]],
    ['é\r\n$$\r\nb\r\n$$\r\nz', [['$$\r\nb\r\n$$\r\n', '']]],
    ['```\n$$\nnot math\n$$\n```\n', []],
    ['inline $$ only\n', []],
  ])('%j', (text, expected) => {
    const found = findMathBlockRanges(text);
    expect(found.map((r) => [text.slice(r.from, r.to), r.prefix])).toEqual(expected);
  });
});

describe('findLegacyLinkDestinations', () => {
  test.each([
    ['see [a](my file.png) and ![b](old pic.jpg "t")', ['my file.png', 'old pic.jpg']],
    ['standard [a](b.png) is not legacy', []],
    ['ü [a](x y.png)\r\n\r\n[b](p q.pdf)', ['x y.png', 'p q.pdf']],
    ['[a](<angled one.png>) is standard', []],
    ['[b](two%20"t") keeps its title', ['two']],
    ['no link here', []],
  ])('%j', (text, expected) => {
    expect(slices(text, findLegacyLinkDestinations(text))).toEqual(expected);
  });
});
