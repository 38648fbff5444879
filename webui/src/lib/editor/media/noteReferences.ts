// The local files a note's text points to, with the byte range of each target, so the core can
// copy them along when the note is imported and re-point each target at its copy.
import type { SyntaxNode } from '@lezer/common';
import { GFM, parser as baseParser } from '@lezer/markdown';
import type { ExternalNoteReference } from '$lib/records';
import { mathSyntax } from '../source/mathSyntax';

const parser = baseParser.configure([GFM, mathSyntax, { remove: ['IndentedCode'] }]);

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;
const SKIPPED_HTML = /<(script|style|textarea|pre|code)\b[\s\S]*?<\/\1\s*>|<!--[\s\S]*?-->/gi;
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

/** The local file references of a whole note text, sorted by `from` (UTF-8 byte offsets). */
export function scanNoteReferences(text: string): ExternalNoteReference[] {
  const shift = frontmatterLength(text);
  const body = text.slice(shift);
  const tree = parser.parse(body);
  const found = new Map<
    string,
    { from: number; to: number; href: string; html: boolean; pdf: boolean }
  >();
  const record = (from: number, to: number, raw: string, html: boolean, pdf: boolean) => {
    const href = html ? decodeEntities(raw) : unescapeMarkdown(raw);
    if (!isLocalFile(href)) return;
    const key = `${from}:${to}`;
    if (!found.has(key)) found.set(key, { from: from + shift, to: to + shift, href, html, pdf });
  };
  const html = (node: SyntaxNode) => {
    const source = body.slice(node.from, node.to);
    const hidden: [number, number][] = [];
    for (const m of source.matchAll(SKIPPED_HTML)) hidden.push([m.index, m.index + m[0].length]);
    for (const tag of source.matchAll(TAG)) {
      const at = tag.index;
      if (hidden.some(([a, b]) => at >= a && at < b)) continue;
      const name = (tag[1] ?? '').toLowerCase();
      const wanted = WANTED[name];
      for (const attr of tag[0].matchAll(ATTRIBUTE)) {
        if ((attr[1] ?? '').toLowerCase() !== wanted) continue;
        const value = attr[2] ?? attr[3] ?? attr[4] ?? '';
        const quoted = attr[2] !== undefined || attr[3] !== undefined;
        const valueStart = at + attr.index + attr[0].length - value.length - (quoted ? 1 : 0);
        if (value !== '') {
          record(
            node.from + valueStart,
            node.from + valueStart + value.length,
            value,
            true,
            name === 'div',
          );
        }
        break;
      }
    }
  };
  tree.iterate({
    enter(ref) {
      const name = ref.name;
      if (
        name === 'DisplayMath' ||
        name === 'InlineMath' ||
        name === 'CodeText' ||
        name === 'InlineCode'
      ) {
        return false;
      }
      if (name === 'URL') {
        const parent = ref.node.parent?.name;
        if (parent === 'Link' || parent === 'Image' || parent === 'LinkReference') {
          let from = ref.from;
          let to = ref.to;
          if (body[from] === '<' && body[to - 1] === '>') {
            from += 1;
            to -= 1;
          }
          if (to > from) record(from, to, body.slice(from, to), false, false);
        }
        return false;
      }
      if (name === 'HTMLTag' || name === 'HTMLBlock') {
        html(ref.node);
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
