// The local files a note's text points to, with the byte range of each target, so the core can
// copy them along when the note is imported and re-point each target at its copy; the note's
// images; and the media an AI answer must hand back untouched.
import type { SyntaxNode, Tree } from '@lezer/common';
import { GFM, parser as baseParser } from '@lezer/markdown';
import type { Env } from 'markdown-it';
import type { ExternalNoteReference } from '$lib/records';
import { noteReader } from '../markdown/renderNoteHtml';
import { mathSyntax } from '../source/mathSyntax';
import { resolveNoteReference } from './assetUrls';
import {
  findLegacyLinks,
  findMathRanges,
  insideRanges,
  sameLengthLines,
  type TextRange,
} from './noteScanners';

const parser = baseParser.configure([GFM, mathSyntax, { remove: ['IndentedCode'] }]);

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;
const SKIPPED_HTML = /<(script|style|textarea|pre|code)\b[\s\S]*?<\/\1\s*>|<!--[\s\S]*?-->/gi;
const HEADING = /^(?:ATXHeading|SetextHeading)\d$/;
// A block that starts with a comment may go on with tags after it on its lines.
const HTML_NODE = /^(?:HTMLTag|HTMLBlock|CommentBlock)$/;
const TAG = /<(img|a|div)\b[^>]*>/gi;
const ATTRIBUTE = /([A-Za-z_:][-A-Za-z0-9_:.]*)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+))/g;
const WANTED: Record<string, string> = { img: 'src', a: 'href', div: 'data-pdf-src' };

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, name: string) => {
    if (name[0] === '#') {
      const code =
        name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : +name.slice(1);
      return Number.isFinite(code) && code > 0 && code <= 0x10ffff
        ? String.fromCodePoint(code)
        : whole;
    }
    return ENTITIES[name.toLowerCase()] ?? whole;
  });
}

function unescapeMarkdown(text: string): string {
  return decodeEntities(text.replace(/\\([!-/:-@[-`{-~])/g, '$1'));
}

/** Whether a target names a local, non-note file. */
function isLocalFile(href: string): boolean {
  let path = href.split(/[?#]/, 1)[0] ?? '';
  try {
    path = decodeURIComponent(path);
  } catch {
    // An undecodable target is judged as written.
  }
  if (path === '' || SCHEME.test(path) || path.startsWith('/') || path.startsWith('\\')) {
    return false;
  }
  return !/\.md$/i.test(path);
}

/** UTF-8 byte offsets of every UTF-16 offset of the text, computed once. */
function byteOffsets(text: string): (at: number) => number {
  const table = new Uint32Array(text.length + 1);
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    table[i] = bytes;
    const code = text.charCodeAt(i);
    if (code < 0x80) bytes += 1;
    else if (code < 0x800) bytes += 2;
    else if (code >= 0xd800 && code <= 0xdbff) {
      bytes += 4;
      table[i + 1] = bytes;
      i += 1;
      continue;
    } else bytes += 3;
  }
  table[text.length] = bytes;
  return (at) => table[at] ?? bytes;
}

function frontmatterLength(text: string): number {
  const start = text.startsWith('\uFEFF') ? 1 : 0;
  const open = /^---\r?\n/.exec(text.slice(start));
  if (!open) return 0;
  const close = /^---[ \t]*(\r?\n|$)/m;
  const rest = text.slice(start + open[0].length);
  const found = close.exec(rest);
  if (!found) return 0;
  return start + open[0].length + found.index + found[0].length;
}

function skippedHtml(source: string): TextRange[] {
  return [...source.matchAll(SKIPPED_HTML)].map((m) => ({
    from: m.index,
    to: m.index + m[0].length,
  }));
}

const inAny = (ranges: readonly TextRange[], at: number) =>
  ranges.some((range) => at >= range.from && at < range.to);

/** The text between a link's or image's brackets. */
function bracketText(body: string, node: SyntaxNode): string {
  const marks = node.getChildren('LinkMark');
  return marks.length >= 2 ? body.slice(marks[0]!.to, marks[1]!.from) : '';
}

/** The reference labels the body's links and images use (normalised). */
function usedLabels(
  body: string,
  tree: Tree,
  math: readonly TextRange[],
  known: Readonly<Record<string, unknown>>,
  normalize: (label: string) => string,
): Set<string> {
  const used = new Set<string>();
  let images = 0;
  tree.iterate({
    enter(ref) {
      if (ref.name !== 'Link' && ref.name !== 'Image') return;
      const node = ref.node;
      const usable =
        images === 0 &&
        !node.getChild('URL') &&
        body[node.to] !== '(' &&
        !insideRanges(math, node.from);
      if (ref.name === 'Image') images++;
      if (!usable) return;
      const label = node.getChild('LinkLabel');
      const written = label ? body.slice(label.from + 1, label.to - 1) : '';
      const name = normalize(written.trim() ? written : bracketText(body, node));
      if (name && name in known) used.add(name);
    },
    leave(ref) {
      if (ref.name === 'Image') images--;
    },
  });
  return used;
}

/** The local file references of a whole note text, sorted by `from` (UTF-8 byte offsets). */
export function scanNoteReferences(text: string): ExternalNoteReference[] {
  const shift = frontmatterLength(text);
  const body = text.slice(shift);
  const source = sameLengthLines(body);
  const tree = parser.parse(source);
  const math = findMathRanges(body);
  const legacy = findLegacyLinks(body).map((link) => link.dest);
  const legacyEnd = new Map(legacy.map((range) => [range.from, range.to]));
  const md = noteReader();
  const env: Env = {};
  md.parse(source, env);
  const definitions = env.references ?? {};
  const normalize = md.utils.normalizeReference;
  const used = usedLabels(body, tree, math, definitions, normalize);
  const defined = new Set<string>();
  const found = new Map<
    string,
    { from: number; to: number; href: string; html: boolean; pdf: boolean }
  >();
  const record = (from: number, to: number, raw: string, html: boolean, pdf: boolean) => {
    if (insideRanges(math, from)) return;
    const href = html ? decodeEntities(raw) : unescapeMarkdown(raw);
    if (!isLocalFile(href)) return;
    const key = `${from}:${to}`;
    if (!found.has(key)) found.set(key, { from: from + shift, to: to + shift, href, html, pdf });
  };
  const destination = (url: SyntaxNode) => {
    let from = url.from;
    let to = legacyEnd.get(from) ?? url.to;
    if (body[from] === '<' && body[to - 1] === '>') {
      from += 1;
      to -= 1;
    }
    if (to > from) record(from, to, body.slice(from, to), false, false);
  };
  const html = (node: SyntaxNode) => {
    const piece = body.slice(node.from, node.to);
    const hidden = skippedHtml(piece);
    for (const tag of piece.matchAll(TAG)) {
      const at = tag.index;
      if (inAny(hidden, at)) continue;
      const name = (tag[1] ?? '').toLowerCase();
      const wanted = WANTED[name];
      for (const attr of tag[0].matchAll(ATTRIBUTE)) {
        if ((attr[1] ?? '').toLowerCase() !== wanted) continue;
        const value = attr[2] ?? attr[3] ?? attr[4] ?? '';
        const quoted = attr[2] !== undefined || attr[3] !== undefined;
        const valueStart = at + attr.index + attr[0].length - value.length - (quoted ? 1 : 0);
        if (value !== '') {
          const from = node.from + valueStart;
          record(from, from + value.length, value, true, name === 'div');
        }
        break;
      }
    }
  };
  const codeSpans: TextRange[] = [];
  tree.iterate({
    enter(ref) {
      if (ref.name === 'InlineCode') codeSpans.push({ from: ref.from, to: ref.to });
    },
  });
  tree.iterate({
    enter(ref) {
      const name = ref.name;
      const node = ref.node;
      if (name === 'DisplayMath' || name === 'InlineMath' || name === 'CodeText') return false;
      if (name === 'Image') {
        const url = node.getChild('URL');
        if (url) destination(url);
        return false;
      }
      if (name === 'Link') {
        const url = node.getChild('URL');
        if (url) destination(url);
        return undefined;
      }
      if (name === 'LinkReference') {
        const label = node.getChild('LinkLabel');
        const url = node.getChild('URL');
        if (!label || !url) return false;
        const key = normalize(body.slice(label.from + 1, label.to - 1));
        const first = !defined.has(key);
        defined.add(key);
        const taken = definitions[key]?.href;
        let raw = body.slice(url.from, url.to);
        if (raw.startsWith('<') && raw.endsWith('>')) raw = raw.slice(1, -1);
        if (first && used.has(key) && taken === md.normalizeLink(unescapeMarkdown(raw))) {
          destination(url);
        }
        return false;
      }
      if (name === 'Paragraph' || HEADING.test(name)) {
        // Code spans hold text, not links, whatever they look like.
        for (const range of legacy) {
          if (range.from >= node.from && range.to <= node.to && !inAny(codeSpans, range.from))
            record(range.from, range.to, body.slice(range.from, range.to), false, false);
        }
        return undefined;
      }
      if (HTML_NODE.test(name)) {
        html(node);
        return false;
      }
      return undefined;
    },
  });
  const bytes = byteOffsets(text);
  return [...found.values()]
    .map((r) => ({ from: bytes(r.from), to: bytes(r.to), href: r.href, html: r.html, pdf: r.pdf }))
    .sort((a, b) => a.from - b.from);
}

const IMAGE_FILE = /\.(png|jpe?g|webp)$/i;

/** The note's local images, resolved against the note and its vault, once each. */
export function collectImageReferences(
  text: string,
  notePath: string,
  vaultPath: string,
): { path: string; name: string }[] {
  const seen = new Map<string, string>();
  for (const ref of scanNoteReferences(text)) {
    const { path } = resolveNoteReference(ref.href, notePath, vaultPath);
    if (!IMAGE_FILE.test(path) || seen.has(path)) continue;
    seen.set(path, path.split(/[\\/]/).pop() ?? path);
  }
  return [...seen].map(([path, name]) => ({ path, name }));
}

/** The end of the `</div>` that closes the `<div` opened at `open`, or -1. */
function closingDiv(text: string, open: number): number {
  const tags = /<div\b[^>]*>|<\/div\s*>/gi;
  tags.lastIndex = open;
  let depth = 0;
  for (let m = tags.exec(text); m; m = tags.exec(text)) {
    depth += m[0][1] === '/' ? -1 : 1;
    if (depth === 0) return m.index + m[0].length;
  }
  return -1;
}

/** The image, definition and embed ranges of a text, outside math. */
function mediaRanges(text: string): TextRange[] {
  const source = sameLengthLines(text);
  const tree = parser.parse(source);
  const math = findMathRanges(text);
  const found: TextRange[] = [];
  for (const link of findLegacyLinks(text)) if (link.image) found.push(link.whole);
  tree.iterate({
    enter(ref) {
      const name = ref.name;
      if (name === 'DisplayMath' || name === 'InlineMath' || name === 'CodeText') return false;
      if (name === 'Image' || name === 'LinkReference') {
        found.push({ from: ref.from, to: ref.to });
        return false;
      }
      if (!HTML_NODE.test(name)) return undefined;
      const piece = text.slice(ref.from, ref.to);
      const hidden = skippedHtml(piece);
      for (const tag of piece.matchAll(/<(img|div)\b[^>]*>/gi)) {
        if (inAny(hidden, tag.index)) continue;
        const at = ref.from + tag.index;
        if ((tag[1] ?? '').toLowerCase() === 'img') {
          found.push({ from: at, to: at + tag[0].length });
          continue;
        }
        const cls = /\bclass\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+))/i.exec(tag[0]);
        const classes = (cls?.[1] ?? cls?.[2] ?? cls?.[3] ?? '').split(/\s+/);
        if (!classes.includes('pdf-embed')) continue;
        const end = closingDiv(text, at);
        if (end > at) found.push({ from: at, to: end });
      }
      return false;
    },
  });
  return found.filter((range) => !insideRanges(math, range.from));
}

/** Placeholder → the text it stands for. */
export type MediaPlaceholders = Map<string, string>;

/** The text with every image, reference definition, `<img>` and PDF embed swapped for a placeholder. */
export function protectMedia(
  text: string,
  id: string = crypto.randomUUID().replace(/-/g, ''),
): { text: string; media: MediaPlaceholders } {
  const ranges = mediaRanges(text).sort((a, b) => a.from - b.from || b.to - a.to);
  const media: MediaPlaceholders = new Map();
  let out = '';
  let at = 0;
  for (const range of ranges) {
    if (range.from < at) continue;
    const placeholder = `__MEDIA_${id}_${media.size}__`;
    media.set(placeholder, text.slice(range.from, range.to));
    out += text.slice(at, range.from) + placeholder;
    at = range.to;
  }
  return { text: out + text.slice(at), media };
}

/** The text with its placeholders put back; null when one is missing or occurs twice. */
export function restoreMedia(
  text: string,
  media: ReadonlyMap<string, string> | Readonly<Record<string, string>>,
): string | null {
  const entries: [string, string][] =
    media instanceof Map
      ? [...(media as ReadonlyMap<string, string>)]
      : Object.entries(media as Readonly<Record<string, string>>);
  for (const [placeholder] of entries) {
    if (text.split(placeholder).length !== 2) return null;
  }
  let out = text;
  for (const [placeholder, original] of entries) out = out.replace(placeholder, () => original);
  return out;
}

/** The scanners as the editor's AI hooks use them. */
export const noteMediaScanner = { protectMedia, restoreMedia, collectImageReferences };
