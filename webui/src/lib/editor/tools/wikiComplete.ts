// Completing `[[` links while typing: the query rules, the scored match over the note titles,
// the entry a choice turns into, and the key the link navigation resolves.
import type { WikiTitle } from '../markdown/inlineRules';

/** At most this many notes are offered. */
export const MAX_WIKI_ENTRIES = 12;

/** The text after `[[` when the text before the caret ends in an open link; null otherwise. */
export function wikiQuery(textBefore: string): string | null {
  const match = /\[\[([^\]]*\]?)$/.exec(textBefore);
  if (!match) return null;
  const query = match[1]!;
  // `[[a]` is still open (the second `]` completes it); a lone `]` with nothing before is not.
  return query;
}

/** The typed query split into target (before `|`), suffix (`#…`/`^…`) and shown text. */
export interface WikiQueryParts {
  /** The target as typed, with its suffix. */
  target: string;
  /** The target without `#…`/`^…`, trimmed. */
  key: string;
  suffix: string;
  /** The text after `|`, trimmed, or null. */
  display: string | null;
}

export function splitWikiQuery(query: string): WikiQueryParts {
  const raw = query.replace(/\]$/, '');
  const bar = raw.indexOf('|');
  const target = (bar >= 0 ? raw.slice(0, bar) : raw).trim();
  const display = bar >= 0 ? raw.slice(bar + 1).trim() || null : null;
  const cut = target.search(/[#^]/);
  const key = (cut >= 0 ? target.slice(0, cut) : target).trim();
  const suffix = cut >= 0 ? target.slice(cut) : '';
  return { target, key, suffix, display };
}

const lastSegment = (key: string) => key.split('/').pop()!.trim();

/** How well a title matches: 0 equal, 1 prefix, 2 after a space or `-`, 3 inside; -1 none. */
export function wikiScore(title: string, needle: string): number {
  return loweredScore(title.toLowerCase(), needle);
}

function loweredScore(t: string, needle: string): number {
  if (t === needle) return 0;
  if (t.startsWith(needle)) return 1;
  if (t.includes(` ${needle}`) || t.includes(`-${needle}`)) return 2;
  if (t.includes(needle)) return 3;
  return -1;
}

/** One row of the autocomplete menu. */
export type WikiEntry = { kind: 'note'; note: WikiTitle } | { kind: 'create'; title: string };

// Each keystroke scores every title: the lower-cased titles are kept per title list.
const loweredLists = new WeakMap<readonly WikiTitle[], string[]>();

/** The titles of a list lower-cased, computed once per list. */
export function loweredTitles(titles: readonly WikiTitle[]): string[] {
  let lowered = loweredLists.get(titles);
  if (!lowered || lowered.length !== titles.length) {
    lowered = titles.map((note) => note.title.toLowerCase());
    loweredLists.set(titles, lowered);
  }
  return lowered;
}

/**
 * The rows for a query: notes by score (stable within a score), at most 12, plus a create row
 * when the target's last segment is no existing title.
 */
export function wikiEntries(titles: readonly WikiTitle[], query: string): WikiEntry[] {
  const { key } = splitWikiQuery(query);
  const needle = key.toLowerCase();
  const buckets: WikiTitle[][] = [[], [], [], []];
  let exact = false;
  const name = lastSegment(key).toLowerCase();
  const lowered = loweredTitles(titles);
  for (let i = 0; i < titles.length; i++) {
    const note = titles[i]!;
    const title = lowered[i]!;
    const score = loweredScore(title, needle);
    if (score >= 0) {
      const bucket = buckets[score]!;
      // The whole list is kept only as far as the menu can show it.
      if (bucket.length < MAX_WIKI_ENTRIES) bucket.push(note);
    }
    if (!exact && name && title === name) exact = true;
  }
  const entries: WikiEntry[] = buckets
    .flat()
    .slice(0, MAX_WIKI_ENTRIES)
    .map((note) => ({ kind: 'note', note }));
  if (name && !exact) entries.push({ kind: 'create', title: lastSegment(key) });
  return entries;
}

/** The notes with this title, any case. */
export function notesTitled(titles: readonly WikiTitle[], title: string): WikiTitle[] {
  const wanted = title.trim().toLowerCase();
  return titles.filter((note) => note.title.toLowerCase() === wanted);
}

/** The mark a chosen note gets and the text it covers. */
export interface WikiInsert {
  text: string;
  title: string;
  path: string;
  aliased: boolean;
}

export function wikiInsertFor(
  titles: readonly WikiTitle[],
  note: WikiTitle,
  query: string,
): WikiInsert {
  const { display, suffix } = splitWikiQuery(query);
  const text = display ?? note.title;
  const shared = notesTitled(titles, note.title).length > 1;
  const title = shared ? `${note.path.replace(/\.md$/i, '')}${suffix}` : `${note.title}${suffix}`;
  return { text, title, path: note.path, aliased: text !== title };
}

/** The link target's key for navigation: text before `#`/`^`, trimmed. */
export function navigationKey(text: string): string {
  const cut = text.search(/[#^]/);
  return (cut >= 0 ? text.slice(0, cut) : text).trim();
}

/**
 * The notes a link may mean when it has no usable path: by `key.md` when it holds a folder,
 * else by the last segment's title; then by the whole key as a title.
 */
export function resolveWikiKey(titles: readonly WikiTitle[], key: string): WikiTitle[] {
  if (key.includes('/')) {
    const byPath = titles.find((note) => note.path.toLowerCase() === `${key.toLowerCase()}.md`);
    if (byPath) return [byPath];
    const byName = notesTitled(titles, lastSegment(key));
    if (byName.length) return byName;
  }
  return notesTitled(titles, key);
}

/** A note's folder, vault-relative, or null at the root. */
export function noteFolder(relativePath: string): string | null {
  const cut = relativePath.lastIndexOf('/');
  return cut > 0 ? relativePath.slice(0, cut) : null;
}
