// Inline rules of the note dialect: all-space code spans, `$math$`, `[[wiki links]]` and the
// links with raw spaces that older notes hold.
import type { MarkdownIt, StateInline } from 'markdown-it';

const BACKTICK = 0x60;
const DOLLAR = 0x24;

function isWhitespace(ch: string | undefined): boolean {
  return ch !== undefined && /\s/.test(ch);
}

function spaceCode(state: StateInline, silent: boolean): boolean {
  const src = state.src;
  const start = state.pos;
  if (src.charCodeAt(start) !== BACKTICK) return false;
  let pos = start;
  while (pos < state.posMax && src.charCodeAt(pos) === BACKTICK) pos++;
  const n = pos - start;
  const contentStart = pos;
  while (pos < state.posMax && (src[pos] === ' ' || src[pos] === '\n')) pos++;
  if (pos === contentStart) return false;
  let closeEnd = pos;
  while (closeEnd < state.posMax && src.charCodeAt(closeEnd) === BACKTICK) closeEnd++;
  if (closeEnd - pos !== n) return false;
  if (!silent) {
    const token = state.push('code_inline', 'code', 0);
    token.markup = src.slice(start, contentStart);
    token.content = src.slice(contentStart, pos).replace(/\n/g, ' ');
  }
  state.pos = closeEnd;
  return true;
}

/** Finds the inline math starting at `start` (a `$`); the end offset after the closing `$`. */
export function scanInlineMath(
  src: string,
  start: number,
  max = src.length,
  limit = Infinity,
): number {
  if (src.charCodeAt(start) !== DOLLAR) return -1;
  if (start > 0 && src.charCodeAt(start - 1) === DOLLAR) return -1;
  const next = src[start + 1];
  if (next === undefined || start + 1 >= max || isWhitespace(next) || next === '$') return -1;
  const stop = Math.min(max, start + 1 + limit);
  for (let pos = start + 1; pos < stop; pos++) {
    const ch = src[pos];
    if (ch === '\\') {
      pos++;
      continue;
    }
    if (ch === '\n') return -1;
    if (ch !== '$') continue;
    if (pos === start + 1 || isWhitespace(src[pos - 1])) return -1;
    const after = src[pos + 1];
    if (after === '$' || (after !== undefined && after >= '0' && after <= '9')) return -1;
    return pos + 1;
  }
  return -1;
}

function mathInline(state: StateInline, silent: boolean): boolean {
  const end = scanInlineMath(state.src, state.pos, state.posMax);
  if (end < 0) return false;
  const tex = state.src.slice(state.pos + 1, end - 1).trim();
  if (!tex) return false;
  if (!silent) {
    const token = state.push('orvelle_math_inline', 'span', 0);
    token.content = tex;
    token.markup = '$';
    token.meta = { from: state.pos, to: end };
  }
  state.pos = end;
  return true;
}

/** One note as the wiki rule resolves it. */
export interface WikiTitle {
  path: string;
  title: string;
}

interface WikiIndex {
  paths: Set<string>;
  titles: Map<string, string>;
}

const wikiIndexes = new WeakMap<readonly WikiTitle[], WikiIndex>();

function wikiIndex(list: readonly WikiTitle[]): WikiIndex {
  let index = wikiIndexes.get(list);
  if (index) return index;
  index = { paths: new Set(), titles: new Map() };
  const depth = (p: string) => p.split('/').length;
  for (const entry of list) {
    index.paths.add(entry.path);
    const key = entry.title.toLowerCase();
    const known = index.titles.get(key);
    if (known === undefined || depth(entry.path) < depth(known)) index.titles.set(key, entry.path);
  }
  wikiIndexes.set(list, index);
  return index;
}

/** The vault-relative path a wiki target names, or "" when no note matches. */
export function resolveWikiTarget(target: string, list: readonly WikiTitle[]): string {
  let key = target;
  const hash = key.indexOf('#');
  if (hash >= 0) key = key.slice(0, hash);
  const caret = key.indexOf('^');
  if (caret >= 0) key = key.slice(0, caret);
  key = key.trim();
  const index = wikiIndex(list);
  if (key.includes('/') && index.paths.has(`${key}.md`)) return `${key}.md`;
  const name = key.split('/').pop() ?? key;
  return index.titles.get(name.toLowerCase()) ?? '';
}

function wikiLink(state: StateInline, silent: boolean): boolean {
  const titles = (state.env as { wikiLinkTitles?: WikiTitle[] }).wikiLinkTitles;
  if (!titles) return false;
  const src = state.src;
  const start = state.pos;
  if (src[start] !== '[' || src[start + 1] !== '[') return false;
  const close = src.indexOf(']]', start + 2);
  if (close < 0 || close >= state.posMax) return false;
  const inner = src.slice(start + 2, close);
  if (!inner || inner.includes(']')) return false;
  const bar = inner.indexOf('|');
  const target = (bar >= 0 ? inner.slice(0, bar) : inner).trim();
  const display = bar >= 0 ? inner.slice(bar + 1).trim() : target;
  if (!silent) {
    const token = state.push('orvelle_wiki', 'span', 0);
    token.content = display;
    token.meta = { target, path: resolveWikiTarget(target, titles) };
  }
  state.pos = close + 2;
  return true;
}

const WORK_LIMIT = 2_000_000;

interface LegacyRun {
  lastParen: number;
  work: number;
}

const legacyRuns = new WeakMap<StateInline, LegacyRun>();

function precededBySpace(src: string, pos: number, floor: number): boolean {
  if (pos > floor && isWhitespace(src[pos - 1])) return true;
  return pos - 3 >= floor && src.slice(pos - 3, pos) === '%20';
}

/** Scans a destination starting after `(`; the offset of the closing `)` or -1. */
function scanLegacyDestination(src: string, from: number, max: number): number {
  let depth = 0;
  for (let pos = from; pos < max; pos++) {
    const ch = src[pos];
    if (ch === '\\') {
      pos++;
    } else if (ch === '\n') {
      return -1;
    } else if (ch === '<') {
      const end = src.indexOf('>', pos + 1);
      if (end < 0 || end >= max || src.slice(pos, end).includes('\n')) return -1;
      pos = end;
    } else if ((ch === '"' || ch === "'") && precededBySpace(src, pos, from)) {
      const end = src.indexOf(ch, pos + 1);
      if (end < 0 || end >= max) return -1;
      pos = end;
    } else if (ch === '(') {
      depth++;
    } else if (ch === ')') {
      if (depth === 0) return pos;
      depth--;
    }
  }
  return -1;
}

function standardAccepts(md: MarkdownIt, inner: string): boolean {
  let pos = 0;
  while (pos < inner.length && isWhitespace(inner[pos])) pos++;
  if (pos === inner.length) return true;
  const dest = md.helpers.parseLinkDestination(inner, pos, inner.length);
  if (!dest.ok) return false;
  pos = dest.pos;
  const afterDest = pos;
  while (pos < inner.length && isWhitespace(inner[pos])) pos++;
  if (pos < inner.length && pos > afterDest) {
    const title = md.helpers.parseLinkTitle(inner, pos, inner.length);
    if (!title.ok) return false;
    pos = title.pos;
    while (pos < inner.length && isWhitespace(inner[pos])) pos++;
  }
  return pos === inner.length;
}

/** Splits the text between the parentheses into destination and quoted title. */
function splitLegacyDestination(inner: string): { dest: string; title: string | null } | null {
  const text = inner.trim();
  if (text.startsWith('<')) {
    const end = text.indexOf('>');
    if (end < 0) return null;
    const rest = text.slice(end + 1).replace(/^(?:\s|%20)+/, '');
    const quoted = /^(["'(])([\s\S]*)(["')])$/.exec(rest);
    return { dest: text.slice(1, end), title: quoted ? (quoted[2] ?? '') : null };
  }
  const bare = text.replace(/(?:\s|%20)+$/, '');
  const quote = bare[bare.length - 1];
  if (quote === '"' || quote === "'") {
    for (let i = 1; i < bare.length - 1; i++) {
      if (bare[i] !== quote || !precededBySpace(bare, i, 0)) continue;
      let cut = i;
      while (cut > 0 && isWhitespace(bare[cut - 1])) cut--;
      while (cut >= 3 && bare.slice(cut - 3, cut) === '%20') cut -= 3;
      return { dest: bare.slice(0, cut).trim(), title: bare.slice(i + 1, -1) };
    }
  }
  return { dest: bare, title: null };
}

/** Keeps a single leading slash before `home/`: paths pasted from a file URL carry extra ones. */
export function collapseHomeSlashes(src: string): string {
  return src.replace(/^\/{2,}(?=home\/)/, '/');
}

function legacyLink(state: StateInline, silent: boolean): boolean {
  const src = state.src;
  const start = state.pos;
  const image = src[start] === '!';
  if (image ? src[start + 1] !== '[' : src[start] !== '[') return false;
  let run = legacyRuns.get(state);
  if (!run) {
    run = { lastParen: src.lastIndexOf(')'), work: 0 };
    legacyRuns.set(state, run);
  }
  if (run.work > WORK_LIMIT) return false;
  const labelStart = start + (image ? 2 : 1);
  const labelEnd = state.md.helpers.parseLinkLabel(state, image ? start + 1 : start, !image);
  if (labelEnd < 0 || src[labelEnd + 1] !== '(') return false;
  if (run.lastParen < labelEnd + 2) return false;
  const open = labelEnd + 2;
  const close = scanLegacyDestination(src, open, state.posMax);
  if (close < 0) {
    run.work += state.posMax - open;
    return false;
  }
  const inner = src.slice(open, close);
  const spacedQuote = /%20["'(]/.test(inner);
  if (!spacedQuote && standardAccepts(state.md, inner)) return false;
  if (!spacedQuote && !/\s/.test(inner)) return false;
  const parts = splitLegacyDestination(inner);
  if (!parts || !parts.dest) return false;
  let href = state.md.normalizeLink(parts.dest.replace(/ /g, '%20'));
  if (!state.md.validateLink(href)) return false;
  const title = parts.title === null ? '' : state.md.utils.unescapeAll(parts.title);
  const destFrom = open + inner.indexOf(parts.dest);
  const sourceHref = { from: destFrom, to: destFrom + parts.dest.length };
  // The whole link, for the scanners that replace it.
  const sourceRange = { from: start, to: close + 1 };
  if (!silent) {
    if (image) {
      href = collapseHomeSlashes(href);
      const content = src.slice(labelStart, labelEnd);
      const children: ReturnType<StateInline['push']>[] = [];
      state.md.inline.parse(content, state.md, state.env, children);
      const token = state.push('image', 'img', 0);
      token.attrs = [
        ['src', href],
        ['alt', ''],
      ];
      if (title) token.attrs.push(['title', title]);
      token.children = children;
      token.content = content;
      token.meta = { sourceHref, sourceRange };
    } else {
      const max = state.posMax;
      state.pos = labelStart;
      state.posMax = labelEnd;
      const token = state.push('link_open', 'a', 1);
      token.attrs = [['href', href]];
      if (title) token.attrs.push(['title', title]);
      token.meta = { sourceHref, sourceRange };
      state.linkLevel++;
      state.md.inline.tokenize(state);
      state.linkLevel--;
      state.push('link_close', 'a', -1);
      state.posMax = max;
    }
  }
  state.pos = close + 1;
  return true;
}

/** The rules the text scanners' reader uses: inline math and legacy links only. */
export function scannerInlineRules(md: MarkdownIt): void {
  md.inline.ruler.after('backticks', 'orvelle_math_inline', mathInline);
  md.inline.ruler.before('link', 'orvelle_legacy_link', legacyLink);
  md.inline.ruler.enableOnly([
    'text',
    'escape',
    'html_inline',
    'orvelle_math_inline',
    'orvelle_legacy_link',
  ]);
}

/** Adds the inline rules of the note dialect. */
export function noteInlineRules(md: MarkdownIt): void {
  md.inline.ruler.before('backticks', 'orvelle_space_code', spaceCode);
  md.inline.ruler.after('backticks', 'orvelle_math_inline', mathInline);
  md.inline.ruler.before('link', 'orvelle_wiki', wikiLink);
  md.inline.ruler.after('orvelle_wiki', 'orvelle_legacy_link', legacyLink);
}
