// Scanners over a note's Markdown text that need no editor document: where math and the legacy
// links (raw spaces in the destination) are, and the media an AI answer must not touch. They
// read with a second, small reader so they agree with the editor's own rules.
import MarkdownItParser from 'markdown-it';
import type { MarkdownIt, Token } from 'markdown-it';
import { mathBlockRule } from '../markdown/blockRules';
import { scannerInlineRules } from '../markdown/inlineRules';

/** A range of the text, in UTF-16 units. */
export interface TextRange {
  from: number;
  to: number;
}

/** A display math block; `prefix` is what stands before its opening `$$` on the line. */
export interface MathBlockRange extends TextRange {
  prefix: string;
}

let reader: MarkdownIt | null = null;

function rangeReader(): MarkdownIt {
  if (reader) return reader;
  const md = new MarkdownItParser('default', { html: true, linkify: false });
  mathBlockRule(md);
  scannerInlineRules(md);
  reader = md;
  return md;
}

/** Line breaks the reader would rewrite, changed without moving any offset. */
export function sameLengthLines(text: string): string {
  return text.includes('\r') ? text.replace(/\r\n/g, ' \n').replace(/\r/g, '\n') : text;
}

/** The runs of the text between blank lines, as [start, end) offsets. */
function inlineRuns(text: string): [number, number][] {
  const runs: [number, number][] = [];
  let start = -1;
  let pos = 0;
  while (pos <= text.length) {
    const end = text.indexOf('\n', pos);
    const lineEnd = end < 0 ? text.length : end;
    const blank = /^[ \t\r]*$/.test(text.slice(pos, lineEnd));
    if (blank) {
      if (start >= 0) runs.push([start, pos]);
      start = -1;
    } else if (start < 0) start = pos;
    if (end < 0) break;
    pos = end + 1;
  }
  if (start >= 0) runs.push([start, text.length]);
  return runs;
}

function inlineTokens(text: string, visit: (token: Token, shift: number) => void): void {
  const md = rangeReader();
  const source = sameLengthLines(text);
  for (const [start, end] of inlineRuns(source)) {
    const children = md.parseInline(source.slice(start, end), {})[0]?.children ?? [];
    // Only the run's own tokens: an image's label is read on its own, with its own offsets.
    for (const token of children) visit(token, start);
  }
}

/** Every `$…$` span, delimiters included. */
export function findInlineMathRanges(text: string): TextRange[] {
  if (!text.includes('$')) return [];
  const out: TextRange[] = [];
  inlineTokens(text, (token, shift) => {
    const meta = token.meta as TextRange | null;
    if (token.type === 'orvelle_math_inline' && meta)
      out.push({ from: meta.from + shift, to: meta.to + shift });
  });
  return out;
}

/** A legacy link or image: its destination and the whole link. */
export interface LegacyLink {
  dest: TextRange;
  whole: TextRange;
  image: boolean;
}

/** The legacy links and images of the text. */
export function findLegacyLinks(text: string): LegacyLink[] {
  if (!text.includes('](')) return [];
  const out: LegacyLink[] = [];
  inlineTokens(text, (token, shift) => {
    const meta = token.meta as { sourceHref?: TextRange; sourceRange?: TextRange } | null;
    if (!meta?.sourceHref || !meta.sourceRange) return;
    if (token.type !== 'image' && token.type !== 'link_open') return;
    out.push({
      dest: { from: meta.sourceHref.from + shift, to: meta.sourceHref.to + shift },
      whole: { from: meta.sourceRange.from + shift, to: meta.sourceRange.to + shift },
      image: token.type === 'image',
    });
  });
  return out;
}

/** The destinations of the legacy links and images. */
export function findLegacyLinkDestinations(text: string): TextRange[] {
  return findLegacyLinks(text).map((link) => link.dest);
}

/** Every `$$` block: from its first line to the start of the line after its closing line. */
export function findMathBlockRanges(text: string): MathBlockRange[] {
  if (!text.includes('$$')) return [];
  const source = sameLengthLines(text);
  const starts = [0];
  for (let i = source.indexOf('\n'); i >= 0; i = source.indexOf('\n', i + 1)) starts.push(i + 1);
  const lineStart = (line: number) => (line < starts.length ? starts[line]! : text.length);
  const out: MathBlockRange[] = [];
  for (const token of rangeReader().parse(source, {})) {
    if (token.type !== 'orvelle_math_block' || !token.map) continue;
    const from = lineStart(token.map[0]);
    const open = (token.meta as { sourceStart: number }).sourceStart;
    out.push({ from, to: lineStart(token.map[1]), prefix: text.slice(from, open) });
  }
  return out;
}

/** Every math range of the text, blocks and spans. */
export function findMathRanges(text: string): TextRange[] {
  const inline = findInlineMathRanges(text);
  const blocks = findMathBlockRanges(text);
  if (!blocks.length) return inline;
  // A `$` inside a block was read as a run of its own; the block covers it.
  const inBlock = (at: number) => blocks.some((b) => at >= b.from && at < b.to);
  return [...blocks, ...inline.filter((range) => !inBlock(range.from))].sort(
    (a, b) => a.from - b.from,
  );
}

/** Whether `at` lies inside one of the sorted, disjoint ranges. */
export function insideRanges(ranges: readonly TextRange[], at: number): boolean {
  let lo = 0;
  let hi = ranges.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const range = ranges[mid]!;
    if (at < range.from) hi = mid - 1;
    else if (at >= range.to) lo = mid + 1;
    else return true;
  }
  return false;
}
