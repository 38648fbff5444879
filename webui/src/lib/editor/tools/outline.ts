// The outline's entries: the headings of the open note, read from the rich editor's document
// or from the text of the text editor, moved along with edits until the next full build.
import type { Node as PMNode } from '@tiptap/pm/model';
import type { Mappable } from '@tiptap/pm/transform';
import type { Token } from 'markdown-it';
import { createNoteReader, createPlainReader, headingPlainText } from '../markdown/reader';

/** One heading of the note. */
export interface OutlineEntry {
  level: number;
  text: string;
  /** Start of the heading (rich position or text offset). */
  pos: number;
  end: number;
}

/** A full build runs this long after the last edit. */
export const OUTLINE_REBUILD_DELAY = 250;

/** The headings of a rich document at any depth, in document order. */
export function richOutline(doc: PMNode): OutlineEntry[] {
  const entries: OutlineEntry[] = [];
  doc.descendants((node, pos) => {
    if (node.type.name === 'heading') {
      entries.push({
        level: Number(node.attrs.level) || 1,
        text: node.textContent.replace(/\s+/g, ' ').trim(),
        pos,
        end: pos + node.nodeSize,
      });
      return false;
    }
    return true;
  });
  return entries;
}

let noteReader: ReturnType<typeof createNoteReader> | null = null;
let plainReader: ReturnType<typeof createPlainReader> | null = null;

function lineStarts(text: string): number[] {
  const starts = [0];
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) starts.push(i + 1);
  return starts;
}

// Lines of display math keep only their prefix (indentation, quote marks), so nothing inside
// the math reads as a heading.
function blankMath(text: string, starts: number[]): string {
  if (!text.includes('$$')) return text;
  noteReader ??= createNoteReader();
  const lines = text.split('\n');
  let changed = false;
  const visit = (tokens: Token[]) => {
    for (const token of tokens) {
      if (token.type !== 'orvelle_math_block' || !token.map) continue;
      const meta = token.meta as { sourceStart?: number } | null;
      const [first, last] = token.map;
      const firstPrefix = Math.max(0, (meta?.sourceStart ?? starts[first]!) - starts[first]!);
      for (let line = first; line < last && line < lines.length; line++) {
        const original = lines[line]!;
        lines[line] =
          line === first ? original.slice(0, firstPrefix) : /^[ \t>]*/.exec(original)![0];
        changed = true;
      }
    }
  };
  visit(noteReader.parse(text, {}));
  return changed ? lines.join('\n') : text;
}

/** The headings of a Markdown text as the text editor shows it. */
export function sourceOutline(text: string): OutlineEntry[] {
  const starts = lineStarts(text);
  const read = blankMath(text, starts);
  plainReader ??= createPlainReader();
  // The block pass collects the reference definitions the headings' inline text may use.
  const env = {};
  const tokens = plainReader.parse(read, env);
  const entries: OutlineEntry[] = [];
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i]!;
    if (token.type !== 'heading_open' || !token.map) continue;
    const inline = tokens[i + 1];
    const [first, last] = token.map;
    const endLine = Math.max(first, last - 1);
    const lineEnd = (line: number) =>
      line + 1 < starts.length ? starts[line + 1]! - 1 : text.length;
    entries.push({
      level: Number(token.tag.slice(1)) || 1,
      text: headingPlainText(plainReader, inline?.content ?? '', env)
        .replace(/\s+/g, ' ')
        .trim(),
      pos: starts[first] ?? 0,
      end: lineEnd(endLine),
    });
  }
  return entries;
}

/** Entries moved through an edit; one whose start was deleted or that became empty is gone. */
export function mapOutline(
  entries: readonly OutlineEntry[],
  map: (pos: number, assoc: number) => { pos: number; deleted: boolean },
): OutlineEntry[] {
  const out: OutlineEntry[] = [];
  for (const entry of entries) {
    const start = map(entry.pos, 1);
    if (start.deleted) continue;
    const end = map(entry.end, -1);
    if (end.pos <= start.pos) continue;
    out.push({ ...entry, pos: start.pos, end: end.pos });
  }
  return out;
}

/** A rich editor's mapping as `mapOutline` takes it. */
export function richMapper(mapping: Mappable) {
  return (pos: number, assoc: number) => {
    const result = mapping.mapResult(pos, assoc);
    return { pos: result.pos, deleted: assoc > 0 ? result.deletedAfter : result.deletedBefore };
  };
}

/** The current entry: the last one starting at or before `limit`; -1 for none. */
export function currentEntry(entries: readonly OutlineEntry[], limit: number): number {
  let found = -1;
  for (let i = 0; i < entries.length; i++) {
    if (entries[i]!.pos <= limit) found = i;
    else break;
  }
  return found;
}

/** Where an entry's heading is on screen: its top, `'hidden'` when it is drawn but not laid out
 * (in a closed section), or null when the view has no element for it. */
export type HeadingTop = number | 'hidden' | null;

/**
 * The current entry by the headings' places: the last drawn one before the first laid-out heading
 * below `limit` (a line in the window, so a closed section's heading, at 0, is above it); -1 for
 * none. Laid-out headings come down the page in document order, so this steps out from `near`
 * (an entry about at the limit) in growing steps and then halves what is left instead of
 * measuring every heading: while a long note's blocks settle after a jump, each measure of a
 * heading far from the screen can cost a layout of the whole note.
 */
export function currentByTop(
  count: number,
  top: (index: number) => HeadingTop,
  limit: number,
  near = count >> 1,
): number {
  const seen = new Map<number, HeadingTop>();
  const at = (index: number): HeadingTop => {
    if (!seen.has(index)) seen.set(index, top(index));
    return seen.get(index)!;
  };
  // The first laid-out heading in [from, to), or -1.
  const laidOut = (from: number, to: number): number => {
    for (let index = from; index < to; index++) if (typeof at(index) === 'number') return index;
    return -1;
  };
  const under = (index: number) => (at(index) as number) > limit;
  // Every laid-out heading before `lo` is at or above the limit, none lies in [hi, below), and
  // `below` is the first one known under it (or `count`).
  let lo = 0;
  let hi = count;
  let below = count;
  const start = Math.min(Math.max(0, near), count);
  const first = laidOut(start, count);
  if (first < 0) hi = start;
  else if (!under(first)) {
    lo = first + 1;
    for (let step = 1; lo < hi; step *= 2) {
      const from = Math.min(hi, lo + step - 1);
      const index = laidOut(from, hi);
      if (index < 0) hi = from;
      else if (under(index)) {
        below = index;
        hi = from;
      } else {
        lo = index + 1;
        continue;
      }
      break;
    }
  } else {
    below = first;
    hi = start;
    for (let step = 1; lo < hi; step *= 2) {
      const from = Math.max(lo, hi - step);
      const index = laidOut(from, hi);
      if (index >= 0 && !under(index)) {
        lo = index + 1;
        break;
      }
      if (index >= 0) below = index;
      hi = from;
    }
  }
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const index = laidOut(mid, hi);
    if (index < 0) hi = mid;
    else if (under(index)) {
      below = index;
      hi = mid;
    } else lo = index + 1;
  }
  for (let index = below - 1; index >= 0; index--) if (at(index) !== null) return index;
  return -1;
}

/** The entry is still where the list says: same level and text at the same place. */
export function entryStillAt(fresh: readonly OutlineEntry[], entry: OutlineEntry): boolean {
  return fresh.some(
    (other) => other.pos === entry.pos && other.level === entry.level && other.text === entry.text,
  );
}
