// Literal find for the find bar: case folding, whole words by code point, overlapping matches,
// the rich editor's text runs, the window of drawn marks and the replace-all selection.

/** One match, in the positions of the text or document searched. */
export interface TextMatch {
  from: number;
  to: number;
}

export interface FindOptions {
  matchCase: boolean;
  wholeWord: boolean;
}

const WORD = /[\p{L}\p{N}\p{M}\p{Pc}\u200c\u200d]/u;

function codePointBefore(text: string, index: number): string {
  if (index <= 0) return '';
  const low = text.charCodeAt(index - 1);
  if (index >= 2 && low >= 0xdc00 && low <= 0xdfff) {
    const high = text.charCodeAt(index - 2);
    if (high >= 0xd800 && high <= 0xdbff) return text.slice(index - 2, index);
  }
  return text[index - 1]!;
}

function codePointAt(text: string, index: number): string {
  if (index >= text.length) return '';
  return String.fromCodePoint(text.codePointAt(index)!);
}

// Lower-casing may change lengths ("İ" becomes two units), so the folded text is searched
// only when it keeps every length; otherwise each candidate is compared in place.
function foldKeepsLength(text: string): boolean {
  return text.toLowerCase().length === text.length;
}

/** Every match of a literal query in a text, overlapping ones included. */
export function findInText(text: string, query: string, options: FindOptions): TextMatch[] {
  if (!query) return [];
  const matches: TextMatch[] = [];
  let haystack = text;
  let needle = query;
  if (!options.matchCase) {
    needle = query.toLowerCase();
    if (foldKeepsLength(text)) {
      haystack = text.toLowerCase();
    } else {
      return findFolding(text, query, options);
    }
  }
  let index = haystack.indexOf(needle);
  while (index >= 0) {
    const end = index + needle.length;
    if (!options.wholeWord || isWholeWord(text, index, end)) matches.push({ from: index, to: end });
    // Resume one code point after the start, so "aa" in "aaa" gives 0 and 1.
    const step = codePointAt(text, index).length || 1;
    index = haystack.indexOf(needle, index + step);
  }
  return matches;
}

function findFolding(text: string, query: string, options: FindOptions): TextMatch[] {
  const needle = query.toLowerCase();
  const matches: TextMatch[] = [];
  for (let i = 0; i < text.length;) {
    const step = codePointAt(text, i).length || 1;
    for (let end = i + 1; end <= Math.min(text.length, i + query.length * 3); end++) {
      const piece = text.slice(i, end).toLowerCase();
      if (piece === needle) {
        if (!options.wholeWord || isWholeWord(text, i, end)) matches.push({ from: i, to: end });
        break;
      }
      if (!needle.startsWith(piece)) break;
    }
    i += step;
  }
  return matches;
}

function isWholeWord(text: string, from: number, to: number): boolean {
  return !WORD.test(codePointBefore(text, from)) && !WORD.test(codePointAt(text, to));
}

/** A stretch of adjacent text in the rich document with where it starts. */
export interface TextRun {
  text: string;
  /** The document position of each code unit's start is `start + index`. */
  start: number;
}

/** Matches of every run, mapped to document positions, in order. */
export function findInRuns(runs: readonly TextRun[], query: string, options: FindOptions) {
  const out: TextMatch[] = [];
  for (const run of runs) {
    for (const match of findInText(run.text, query, options)) {
      out.push({ from: run.start + match.from, to: run.start + match.to });
    }
  }
  return out;
}

/** The current match: the first at or after the anchor, else the last; -1 with none. */
export function currentIndex(matches: readonly TextMatch[], anchor: number): number {
  if (!matches.length) return -1;
  const found = matches.findIndex((match) => match.from >= anchor);
  return found >= 0 ? found : matches.length - 1;
}

/** At most this many marks are drawn in the rich editor. */
export const MARK_WINDOW = 500;

/** The first index of the drawn window around the current match. */
export function markWindowStart(current: number, count: number): number {
  return Math.max(0, Math.min(current - MARK_WINDOW / 2, count - MARK_WINDOW));
}

/** The matches replace all keeps: each one starting at or after the end of the last kept. */
export function nonOverlapping(matches: readonly TextMatch[]): TextMatch[] {
  const kept: TextMatch[] = [];
  let end = -Infinity;
  for (const match of matches) {
    if (match.from >= end) {
      kept.push(match);
      end = match.to;
    }
  }
  return kept;
}
