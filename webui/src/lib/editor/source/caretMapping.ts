// Carrying the caret between the rich editor and the text editor: a position is described by
// how many non-whitespace characters of the rich text lie before it, and found again in the
// Markdown by matching those characters in order (the Markdown's marks are skipped).
import type { Node as PMNode } from '@tiptap/pm/model';

const SPACE = /\s/;

function richChars(doc: PMNode, to = doc.content.size): string {
  return doc.textBetween(0, to, '\n', '\n').replace(/\s+/g, '');
}

/** Offsets in the Markdown just after each matched character of the rich text. */
function matchOffsets(markdown: string, chars: string, limit = chars.length): number[] {
  const out: number[] = [];
  let j = 0;
  for (let i = 0; i < markdown.length && j < limit; i++) {
    const c = markdown[i]!;
    if (SPACE.test(c)) continue;
    if (c === chars[j]) {
      j++;
      out.push(i + 1);
    }
  }
  return out;
}

/** The Markdown offset for a rich-editor position. */
export function mapCaretToSource(doc: PMNode, pos: number, markdown: string): number {
  const before = richChars(doc, Math.max(0, Math.min(pos, doc.content.size))).length;
  if (before === 0) return 0;
  const offsets = matchOffsets(markdown, richChars(doc), before);
  return offsets.length ? offsets[offsets.length - 1]! : 0;
}

/** The rich-editor position for a Markdown offset. */
export function mapCaretToRich(markdown: string, offset: number, doc: PMNode): number {
  const chars = richChars(doc);
  const matched = matchOffsets(markdown.slice(0, offset), chars).length;
  let lo = 0;
  let hi = doc.content.size;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (richChars(doc, mid).length >= matched) hi = mid;
    else lo = mid + 1;
  }
  return Math.max(0, Math.min(lo, doc.content.size));
}
