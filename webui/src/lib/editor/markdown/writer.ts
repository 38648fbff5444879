// The Markdown writer: the rich editor's document back to the note dialect. It favours plain
// Markdown, falls back to HTML only for what Markdown cannot hold, and escapes only where the
// text would otherwise be misread, so notes written by hand keep their look. Blocks the user
// did not touch are written back exactly as they were read.
import { DOMSerializer, type Mark, type Node as PMNode } from '@tiptap/pm/model';
import type { Token } from 'markdown-it';
import { calloutMarkdown } from '../content/calloutMarkdown';
import { gridHeader } from '../model/imageGrid';
import { mathBlockMarkdown } from '../model/mathNodes';
import { PAGE_BREAK_MARKDOWN } from '../model/pageBreak';
import { pdfEmbedMarkdown } from '../model/pdfEmbed';
import { secretBlockMarkdown } from '../model/secretBlock';
import { EMPTY_PARAGRAPH_MARKER } from './blockRules';
import { noteReader } from './renderNoteHtml';

/** Where a top-level node's text lay in the note as loaded. */
export interface BlockSource {
  /** The block's own lines, ending in a line break. */
  text: string;
  /** The text between the previous block and this one (blank lines, reference definitions). */
  gap: string;
  /** The block's place among the note's blocks as loaded. */
  index: number;
  /** Offset of the block's first line in the loaded body. */
  from: number;
  /** The whole note's layout as loaded, shared by all its blocks. */
  layout: NoteLayout;
  /** A block read into several nodes: this node's place among them, and their number. */
  part: number;
  parts: number;
}

/** What lies between the blocks of a note as loaded. */
export interface NoteLayout {
  /** Per loaded block, the text before it (blank lines, reference definitions). */
  gaps: string[];
  /** The text after the last block. */
  tail: string;
  /** The note's line break. */
  eol: '\n' | '\r\n';
  /** Per loaded block, the reference definitions inside it (in a quote or list), or ''. */
  definitions: string[];
  /** Per loaded block, whether it gave no node (its text went into the next gap). */
  nodeless: boolean[];
}

/** What the writer is told about the note it writes. */
export interface WriterContext {
  /** Turns an image source shown in the editor back into the stored reference. */
  mapSource?: (src: string) => string;
  /** The trimmed lines of the note text as last loaded or saved. */
  knownLines?: ReadonlySet<string>;
  /** The source of each top-level node as loaded; unchanged nodes are written from it. */
  sources?: WeakMap<PMNode, BlockSource>;
  /** Block texts by node, kept between saves of one note. */
  cache?: WeakMap<PMNode, string>;
  /** The note as loaded between its blocks; kept even when every block was edited. */
  layout?: NoteLayout;
}

/** Options of one inline writing. */
export interface InlineOptions {
  literalText?: boolean;
  literalDollars?: boolean;
  blockStart?: boolean;
}

const identity = (src: string) => src;

// Marks -------------------------------------------------------------------------------------

interface MarkForm {
  key: string;
  priority: number;
  open: string;
  close: string;
  symmetric: boolean;
  /** The index of the last child the mark stays open over. */
  reach: number;
}

function escapeTitle(title: string): string {
  return title.replace(/[\\"]/g, '\\$&').replace(/&(?=#?[a-zA-Z0-9]+;)/g, '\\&');
}

function titlePart(title: unknown): string {
  return typeof title === 'string' && title !== '' ? ` "${escapeTitle(title)}"` : '';
}

function wrapDestination(dest: string): string {
  let depth = 0;
  for (const ch of dest) {
    if (ch === '(') depth++;
    else if (ch === ')' && --depth < 0) break;
  }
  return /\s/.test(dest) || depth !== 0 || dest === '' ? `<${dest}>` : dest;
}

// The reader decodes backslash escapes and character references in a destination and
// percent-encodes what a URL may not hold; a href that holds either as text is written with
// them escaped, and one no destination reads back as (from an HTML link) gives null.
function linkDestination(href: string): string | null {
  const plain = wrapDestination(href);
  const md = noteReader();
  const readsBack = (dest: string) => {
    const inner = dest.startsWith('<') ? dest.slice(1, -1) : dest;
    return md.normalizeLink(md.utils.unescapeAll(inner)) === href;
  };
  if (readsBack(plain)) return plain;
  const escaped = wrapDestination(
    href.replace(/\\(?=[!-/:-@[-`{-~])/g, '\\\\').replace(/&(?=#?[A-Za-z0-9]+;)/g, '\\&'),
  );
  return readsBack(escaped) ? escaped : null;
}

const attrValue = (v: string) =>
  v.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

function markForm(mark: Mark, coveredText: string, reach = 0): MarkForm | null {
  const form = markShape(mark, coveredText);
  return form && { ...form, reach };
}

function markShape(mark: Mark, coveredText: string): Omit<MarkForm, 'reach'> | null {
  const sym = (key: string, priority: number, delim: string) => ({
    key,
    priority,
    open: delim,
    close: delim,
    symmetric: true,
  });
  switch (mark.type.name) {
    case 'bold':
      return sym('bold', 10, '**');
    case 'italic':
      return sym('italic', 20, '*');
    case 'strike':
      return sym('strike', 30, '~~');
    case 'underline':
      return { key: 'underline', priority: 40, open: '<u>', close: '</u>', symmetric: false };
    case 'subscript':
      return sym('subscript', 50, '~');
    case 'superscript':
      return sym('superscript', 60, '^');
    case 'highlight': {
      const color = mark.attrs.color as string | null;
      if (!color) return sym('highlight', 70, '==');
      return {
        key: `highlight:${color}`,
        priority: 70,
        open: `<mark data-color="${color}">`,
        close: '</mark>',
        symmetric: false,
      };
    }
    case 'textStyle': {
      const color = mark.attrs.color as string | null;
      if (!color) return null;
      return {
        key: `textStyle:${color}`,
        priority: 80,
        open: `<span style="color: ${color}">`,
        close: '</span>',
        symmetric: false,
      };
    }
    case 'link': {
      const href = String(mark.attrs.href ?? '');
      const title = mark.attrs.title as string | null;
      const dest = linkDestination(href);
      if (dest === null) {
        const titled = title ? ` title="${attrValue(title)}"` : '';
        return {
          key: `link:${href}:${title ?? ''}`,
          priority: 100,
          open: `<a href="${attrValue(href)}"${titled}>`,
          close: '</a>',
          symmetric: false,
        };
      }
      return {
        key: `link:${href}:${title ?? ''}`,
        priority: 100,
        open: '[',
        close: `](${dest}${titlePart(title)})`,
        symmetric: false,
      };
    }
    case 'wikiLink': {
      const attrTitle = (mark.attrs.title as string | null) || '';
      const title = attrTitle || coveredText;
      const aliased = mark.attrs.aliased === true || title !== coveredText;
      return {
        key: `wikiLink:${title}:${aliased}`,
        priority: 110,
        open: aliased ? `[[${title}|` : '[[',
        close: ']]',
        symmetric: false,
      };
    }
    default:
      return null;
  }
}

function compareForms(a: MarkForm, b: MarkForm): number {
  if (a.priority !== b.priority) return a.priority - b.priority;
  return a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
}

function sortForms(forms: MarkForm[]): MarkForm[] {
  return forms.sort(compareForms);
}

function coveredTextOf(block: PMNode, index: number, mark: Mark): string {
  let start = index;
  while (start > 0 && mark.isInSet(block.child(start - 1).marks)) start--;
  let end = index;
  while (end + 1 < block.childCount && mark.isInSet(block.child(end + 1).marks)) end++;
  let text = '';
  for (let i = start; i <= end; i++) text += block.child(i).text ?? '';
  return text;
}

const isLinkish = (mark: Mark) => mark.type.name === 'link' || mark.type.name === 'wikiLink';

/** How far the mark runs on from the child at index before something closes it. */
function reachOf(block: PMNode, index: number, mark: Mark): number {
  let end = index;
  while (end + 1 < block.childCount) {
    const next = block.child(end + 1);
    const name = next.type.name;
    if (name === 'mathInline') break;
    if (name === 'image' && !isLinkish(mark)) break;
    if (!mark.isInSet(next.marks)) break;
    end++;
  }
  return end;
}

function formOf(block: PMNode, index: number, mark: Mark): MarkForm | null {
  const covered = mark.type.name === 'wikiLink' ? coveredTextOf(block, index, mark) : '';
  return markForm(mark, covered, reachOf(block, index, mark));
}

function formsOf(block: PMNode, index: number, skip: (mark: Mark) => boolean): MarkForm[] {
  const forms: MarkForm[] = [];
  for (const mark of block.child(index).marks) {
    if (skip(mark)) continue;
    const form = formOf(block, index, mark);
    if (form) forms.push(form);
  }
  return sortForms(forms);
}

// A mark that runs on further opens first, so it can stay open while the shorter ones close:
// a link over partly bold text stays one link.
function openingOrder(forms: MarkForm[]): MarkForm[] {
  return [...forms].sort((a, b) => b.reach - a.reach || compareForms(a, b));
}

// Inline writing -----------------------------------------------------------------------------

const EDGE_SPACE = /[ \t\u00a0]+$/;
const LEAD_SPACE = /^[ \t\u00a0]+/;

class InlineWriter {
  out = '';
  open: { form: MarkForm; at: number }[] = [];

  lastOpenAt(): number {
    return this.open.length ? this.open[this.open.length - 1]!.at : 0;
  }

  closeTo(keep: number): void {
    const closing = this.open.slice(keep);
    if (closing.length === 0) return;
    let tail = '';
    if (closing.some((entry) => entry.form.symmetric)) {
      const match = EDGE_SPACE.exec(this.out);
      if (match) {
        tail = match[0];
        this.out = this.out.slice(0, this.out.length - tail.length);
      }
    }
    for (let i = closing.length - 1; i >= 0; i--) {
      const { form, at } = closing[i]!;
      if (form.symmetric && this.out.length === at) {
        this.out = this.out.slice(0, at - form.open.length);
      } else {
        this.out += form.close;
      }
    }
    this.open.length = keep;
    this.out += tail;
  }

  /** How many of the open marks, from the outermost in, the given marks all keep. */
  commonPrefix(forms: MarkForm[]): number {
    const keys = new Set(forms.map((form) => form.key));
    let keep = 0;
    while (keep < this.open.length && keys.has(this.open[keep]!.form.key)) keep++;
    return keep;
  }

  /** Moves to the given marks and writes the text inside them. */
  write(forms: MarkForm[], text: string): void {
    const keep = this.commonPrefix(forms);
    this.closeTo(keep);
    const kept = new Set(this.open.map((entry) => entry.form.key));
    const opening = openingOrder(forms.filter((form) => !kept.has(form.key)));
    if (opening.some((form) => form.symmetric)) {
      const lead = LEAD_SPACE.exec(text);
      if (lead) {
        this.out += lead[0];
        text = text.slice(lead[0].length);
        if (text === '') return;
      }
    }
    for (const form of opening) {
      this.out += form.open;
      this.open.push({ form, at: this.out.length });
    }
    this.out += text;
  }
}

function escapeDollars(text: string, literalDollars: boolean): string {
  return text.replace(/(\\*)\$/g, (_all, slashes: string) =>
    literalDollars ? `${slashes}${slashes}$` : `${slashes}${slashes}\\$`,
  );
}

function codeSpan(text: string): string {
  let longest = 0;
  for (const run of text.match(/`+/g) ?? []) longest = Math.max(longest, run.length);
  const fence = '`'.repeat(longest + 1);
  const pad =
    text.startsWith('`') ||
    text.endsWith('`') ||
    ((text.startsWith(' ') || text.endsWith(' ')) && /[^ ]/.test(text));
  return pad ? `${fence} ${text} ${fence}` : `${fence}${text}${fence}`;
}

const WORD_CHAR = /[\p{L}\p{N}_]/u;

function escapeEmSpaces(text: string): string {
  const lead = /^[\t\u2003]+/.exec(text);
  return lead ? '&emsp;'.repeat(lead[0].length) + text.slice(lead[0].length) : text;
}

function mathNeedsHtml(block: PMNode, index: number, before: string): boolean {
  const tex = String(block.child(index).attrs.tex ?? '');
  const prev = index > 0 ? block.child(index - 1) : null;
  const next = index + 1 < block.childCount ? block.child(index + 1) : null;
  if (prev?.type.name === 'mathInline' || next?.type.name === 'mathInline') return true;
  if (before.endsWith('$')) return true;
  if (next?.isText && /^[\d$]/.test(next.text ?? '')) return true;
  if (tex === '' || /[\n$]/.test(tex) || /^\s|\s$/.test(tex)) return true;
  const trailing = /\\*$/.exec(tex)![0].length;
  return trailing % 2 === 1;
}

function imageForm(node: PMNode, mapSource: (src: string) => string): string {
  const src = mapSource(String(node.attrs.src ?? ''));
  if (!src) return '';
  const width = String(node.attrs.width ?? '').trim();
  const height = String(node.attrs.height ?? '').trim();
  if (width || height) return imageTag(node, src);
  const alt = String(node.attrs.alt ?? '');
  const size = String(node.attrs.size ?? 'full') || 'full';
  const sizedAlt = size !== 'full' ? `${alt}|size=${size}` : alt;
  // A label with links, emphasis or images inside reads back as their text only.
  if (altReadBack(sizedAlt) !== sizedAlt) return imageTag(node, src);
  return `![${sizedAlt}](${src}${titlePart(node.attrs.title as string | null)})`;
}

// The alt text the label of an image reads back as, or null when it is no image label.
function altReadBack(label: string): string | null {
  if (!/[[\]!*_`<&\\]/.test(label)) return label;
  const md = noteReader();
  const tokens = md.parseInline(`![${label}](x)`, {})[0]?.children ?? [];
  const image = tokens.length === 1 && tokens[0]!.type === 'image' ? tokens[0]! : null;
  if (!image) return null;
  if (image.children?.some((child) => child.type === 'code_inline')) return image.content;
  return md.renderer.renderInlineAsText(image.children ?? [], md.options, {});
}

// The HTML form of an image, for what the Markdown form cannot hold (a size, or a place where
// the Markdown form would read back as part of the paragraph before it).
function imageTag(node: PMNode, src: string): string {
  const ref = (v: string) => v.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
  const alt = String(node.attrs.alt ?? '');
  const title = node.attrs.title as string | null;
  const size = String(node.attrs.size ?? 'full') || 'full';
  const width = String(node.attrs.width ?? '').trim();
  const height = String(node.attrs.height ?? '').trim();
  let tag = `<img src="${ref(src)}" alt="${ref(alt)}"`;
  if (title) tag += ` title="${ref(title)}"`;
  if (width) tag += ` width="${ref(width)}"`;
  if (height) tag += ` height="${ref(height)}"`;
  if (size !== 'full') tag += ` data-size="${ref(size)}"`;
  return `${tag}>`;
}

function writeInlineRaw(
  block: PMNode,
  context: WriterContext,
  options: InlineOptions,
  escapeText: (text: string, childIndex: number) => string,
): string {
  const mapSource = context.mapSource ?? identity;
  const w = new InlineWriter();
  const notLinkish = (mark: Mark) => !isLinkish(mark);
  for (let i = 0; i < block.childCount; i++) {
    const child = block.child(i);
    if (child.isText) {
      const codeMark = child.marks.find((mark) => mark.type.name === 'code');
      if (codeMark) {
        // Merge the following code text that sits in the same links.
        const linkKey = (node: PMNode) =>
          node.marks
            .filter((m) => !notLinkish(m))
            .map((m) => JSON.stringify([m.type.name, m.attrs]))
            .join('|');
        const key = linkKey(child);
        let text = child.text ?? '';
        let common = child.marks.filter((m) => m.type.name !== 'code');
        let j = i + 1;
        while (j < block.childCount) {
          const next = block.child(j);
          if (
            !next.isText ||
            !next.marks.some((m) => m.type.name === 'code') ||
            linkKey(next) !== key
          ) {
            break;
          }
          text += next.text ?? '';
          common = common.filter((m) => m.isInSet(next.marks));
          j++;
        }
        const after = j < block.childCount ? block.child(j) : null;
        const before = w.out.slice(-1);
        let forms = sortForms(
          common.map((m) => formOf(block, i, m)).filter((f): f is MarkForm => !!f),
        );
        forms = forms.filter((form) => {
          if (!form.symmetric) return true;
          const alreadyOpen = w.open.some((entry) => entry.form.key === form.key);
          const afterText = after?.isText ? (after.text ?? '') : '';
          const afterHas = after
            ? after.marks.some((m) => markForm(m, '')?.key === form.key)
            : false;
          if (afterText && WORD_CHAR.test(afterText[0]!) && !afterHas) return false;
          if (before && WORD_CHAR.test(before) && !alreadyOpen) return false;
          return true;
        });
        w.write(forms, codeSpan(text));
        i = j - 1;
        continue;
      }
      let text = escapeText(child.text ?? '', i);
      text = escapeDollars(text, options.literalDollars === true);
      if (i === 0) text = escapeEmSpaces(text);
      const next = i + 1 < block.childCount ? block.child(i + 1) : null;
      if (next?.type.name === 'mathInline') {
        text = text.replace(/(\\+)$/, (slashes) => slashes + slashes);
      }
      w.write(
        formsOf(block, i, () => false),
        text,
      );
    } else if (child.type.name === 'image') {
      const form = imageForm(child, mapSource);
      if (!form) continue;
      const forms = formsOf(block, i, notLinkish);
      const keep = w.commonPrefix(forms);
      w.closeTo(keep);
      const space = / +$/.exec(w.out);
      if (space && w.out.length > w.lastOpenAt()) {
        // The line break reads back as the space it replaces; with no space there it would
        // add one, so the image then follows the text directly.
        w.out = w.out.slice(0, space.index);
        if (w.out.length > w.lastOpenAt()) w.out += '\n';
      }
      w.write(forms, form);
    } else if (child.type.name === 'mathInline') {
      w.closeTo(0);
      const tex = String(child.attrs.tex ?? '');
      w.out += mathNeedsHtml(block, i, w.out)
        ? `<span data-math-inline="${encodeURIComponent(tex)}" class="math-inline"></span>`
        : `$${tex}$`;
    } else if (child.type.name === 'hardBreak') {
      // A break inside marked text stays inside the marks it carries, as it was read.
      w.closeTo(w.commonPrefix(formsOf(block, i, () => false)));
      w.out += '  \n';
    } else {
      w.write(
        formsOf(block, i, () => false),
        child.textContent,
      );
    }
  }
  w.closeTo(0);
  return w.out;
}

// Re-reading ---------------------------------------------------------------------------------

/** The reference definitions of a note, by normalised label, as the reader keeps them. */
type References = Record<string, { href: string; title: string }>;

const referenceCache = new WeakMap<NoteLayout, { refs: References | undefined; id: number }>();
let referenceIds = 0;

// The note's definitions lie between its blocks (and inside quotes and lists); a re-read of
// one block must see them, or `[foo]` would look like plain text when the note makes it a link.
function referencesOf(layout: NoteLayout | undefined): {
  refs: References | undefined;
  id: number;
} {
  if (!layout) return { refs: undefined, id: 0 };
  let found = referenceCache.get(layout);
  if (!found) {
    let refs: References | undefined;
    const pieces: string[] = [];
    layout.gaps.forEach((gap, j) => pieces.push(gap, layout.definitions?.[j] ?? ''));
    pieces.push(layout.tail);
    for (const piece of pieces) {
      if (!piece.includes(']:')) continue;
      const env: { references?: References } = {};
      noteReader().parse(piece, env);
      for (const [label, target] of Object.entries(env.references ?? {})) {
        refs ??= {};
        if (!(label in refs)) refs[label] = target;
      }
    }
    found = { refs, id: refs ? ++referenceIds : 0 };
    referenceCache.set(layout, found);
  }
  return found;
}

// Wiki links are read only where the editor has them (a note outside a vault has none).
function parseBack(markdown: string, references: References | undefined, wiki: boolean): Token[] {
  const env: { wikiLinkTitles?: never[]; references?: References } = wiki
    ? { wikiLinkTitles: [] }
    : {};
  if (references) env.references = references;
  return noteReader().parseInline(markdown, env)[0]?.children ?? [];
}

function readBackText(markdown: string, references: References | undefined, wiki: boolean): string {
  let text = '';
  const walk = (list: Token[]) => {
    for (const token of list) {
      if (token.type === 'text' || token.type === 'code_inline' || token.type === 'orvelle_wiki') {
        text += token.content;
      }
      if (token.children && token.type !== 'image') walk(token.children);
    }
  };
  walk(parseBack(markdown, references, wiki));
  return text;
}

// Text with the marks over each of its characters, whitespace left out (the writer moves
// spaces out of delimiters). Marks written as HTML are left out on both sides.
class Signature {
  out = '';
  private last = '';

  add(text: string, keys: string[]): void {
    const bare = text.replace(NO_SPACE, '');
    if (!bare) return;
    const key = [...keys].sort().join('\u0001');
    if (key !== this.last) {
      this.out += `\u0002${key}\u0003`;
      this.last = key;
    }
    this.out += bare;
  }
}

const TOKEN_MARKS: Record<string, string> = {
  strong: 'bold',
  em: 'italic',
  s: 'strike',
  mark: 'highlight',
  sub: 'subscript',
  sup: 'superscript',
};

const linkKey = (href: string, title: string | null | undefined) => `link:${href}:${title ?? ''}`;

function readBackSignature(
  markdown: string,
  references: References | undefined,
  wiki: boolean,
): string {
  const sig = new Signature();
  const open: string[] = [];
  const keys = (extra?: string) => {
    const list = open.filter(Boolean);
    return extra ? [...list, extra] : list;
  };
  for (const token of parseBack(markdown, references, wiki)) {
    if (token.nesting === 1) {
      const name = token.type.replace(/_open$/, '');
      open.push(
        name === 'link'
          ? linkKey(String(token.attrGet('href') ?? ''), token.attrGet('title') as string | null)
          : (TOKEN_MARKS[name] ?? ''),
      );
    } else if (token.nesting === -1) {
      open.pop();
    } else if (token.type === 'html_inline' && /^<a\s/i.test(token.content)) {
      const attr = (name: string) => {
        const m = new RegExp(`\\s${name}="([^"]*)"`).exec(token.content);
        return m
          ? m[1]!
              .replace(/&lt;/g, '<')
              .replace(/&quot;/g, '"')
              .replace(/&amp;/g, '&')
          : null;
      };
      open.push(linkKey(attr('href') ?? '', attr('title')));
    } else if (token.type === 'html_inline' && /^<\/a\s*>$/i.test(token.content)) {
      open.pop();
    } else if (token.type === 'text') {
      sig.add(token.content, keys());
    } else if (token.type === 'code_inline') {
      sig.add(token.content, keys('code'));
    } else if (token.type === 'orvelle_wiki') {
      sig.add(token.content, keys('wikiLink'));
    }
  }
  return sig.out;
}

function markKey(mark: Mark): string {
  const name = mark.type.name;
  switch (name) {
    case 'bold':
    case 'italic':
    case 'strike':
    case 'code':
    case 'subscript':
    case 'superscript':
    case 'wikiLink':
      return name;
    case 'highlight':
      return mark.attrs.color ? '' : name;
    case 'link':
      return linkKey(String(mark.attrs.href ?? ''), mark.attrs.title as string | null);
    default:
      return '';
  }
}

function blockSignature(block: PMNode): string {
  const sig = new Signature();
  block.forEach((child) => {
    if (child.isText) sig.add(child.text ?? '', child.marks.map(markKey).filter(Boolean));
  });
  return sig.out;
}

function mathOf(markdown: string): string[] {
  const tokens = noteReader().parseInline(markdown, {})[0]?.children ?? [];
  return tokens.filter((t) => t.type === 'orvelle_math_inline').map((t) => t.content);
}

const NO_SPACE = /[\s\u00a0\u2003]+/g;

function ownText(block: PMNode): string {
  let text = '';
  block.forEach((child) => {
    if (child.isText) text += child.text ?? '';
  });
  return text;
}

const RISKY = /\\|[*`~^!]|_|\[|\]|<[A-Za-z/!?]|&#?[A-Za-z0-9]+;|==/;
const NEEDS_CARE =
  /\\[!-/:-@[-`{-~]|<[A-Za-z/!?]|&#?[A-Za-z0-9]+;|==[^=]+==|\*[^*]*\*|_[^_]*_|`[^`]*`|~[^~]*~|\^[^^]*\^|\[[^\]]*\]/;

type Escaper = (text: string, index: number) => string;

const literalCache = new WeakMap<PMNode, Map<string, Escaper>>();

function escapePositions(text: string): number[] {
  const out: number[] = [];
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!;
    const next = text[i + 1] ?? '';
    const last = i === text.length - 1;
    if ('*`~^_!?/[]'.includes(ch)) {
      if (ch === '/' || ch === '!' || ch === '?') {
        // A closing `!` would turn a link after it into an image.
        if ((i > 0 && text[i - 1] === '<') || (ch === '!' && last)) out.push(i);
        continue;
      }
      out.push(i);
    } else if (ch === '<' && /[A-Za-z/!?]/.test(next)) out.push(i);
    else if (ch === '&' && /^&#?[A-Za-z0-9]+;/.test(text.slice(i))) out.push(i);
    else if (ch === '=' && next === '=') out.push(i);
    // A closing backslash would escape the delimiter written after it.
    else if (ch === '\\' && last) out.push(i);
  }
  return out;
}

function applyEscapes(text: string, positions: ReadonlySet<number>, slashes: boolean): string {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!;
    if (slashes && ch === '\\' && /[!-/:-@[-`{-~]/.test(text[i + 1] ?? '')) out += '\\';
    if (positions.has(i)) out += '\\';
    out += ch;
  }
  return out;
}

// The least escaping that passes the test: none, else per text node the escapes that cannot
// be dropped, else every escape; null when none of them passes.
function searchEscapes(block: PMNode, passes: (escaper: Escaper) => boolean): Escaper | null {
  const plain: Escaper = (text) => text;
  if (passes(plain)) return plain;
  const all: Escaper = (text) => applyEscapes(text, new Set(escapePositions(text)), true);
  const perNode = new Map<number, string>();
  block.forEach((child, _offset, index) => {
    if (!child.isText || child.marks.some((m) => m.type.name === 'code')) return;
    const text = child.text ?? '';
    const positions = escapePositions(text);
    if (positions.length > 40) {
      perNode.set(index, applyEscapes(text, new Set(positions), true));
      return;
    }
    const kept = new Set(positions);
    for (let p = positions.length - 1; p >= 0; p--) {
      kept.delete(positions[p]!);
      const trial: Escaper = (t, i) =>
        i === index ? applyEscapes(t, kept, true) : (perNode.get(i) ?? all(t, i));
      if (!passes(trial)) kept.add(positions[p]!);
    }
    perNode.set(index, applyEscapes(text, kept, true));
  });
  const minimal: Escaper = (text, index) => perNode.get(index) ?? text;
  if (passes(minimal)) return minimal;
  if (passes(all)) return all;
  return null;
}

/** Decides the literalText escaping of one block: a function from a text node to its writing. */
function literalEscaper(block: PMNode, context: WriterContext, options: InlineOptions): Escaper {
  const plain: Escaper = (text) => text;
  const own = ownText(block);
  if (!RISKY.test(own)) return plain;
  const hasMarks = (() => {
    let marked = false;
    block.forEach((child) => {
      if (child.marks.length) marked = true;
    });
    return marked;
  })();
  if (!hasMarks && !NEEDS_CARE.test(own)) return plain;
  const { refs, id } = referencesOf(context.layout);
  const cacheKey = `${options.literalDollars === true}:${id}`;
  const cached = literalCache.get(block)?.get(cacheKey);
  if (cached) return cached;
  const written = (escaper: Escaper) => writeInlineRaw(block, context, options, escaper);
  // The same marks over the same text; where no escaping gets there (a mark the writer cannot
  // place exactly), at least the same text.
  const wiki = !!block.type.schema.marks.wikiLink;
  const shape = blockSignature(block);
  const text = block.textContent.replace(NO_SPACE, '');
  const chosen =
    searchEscapes(block, (escaper) => readBackSignature(written(escaper), refs, wiki) === shape) ??
    searchEscapes(
      block,
      (escaper) => readBackText(written(escaper), refs, wiki).replace(NO_SPACE, '') === text,
    ) ??
    plain;
  let byBlock = literalCache.get(block);
  if (!byBlock) {
    byBlock = new Map<string, Escaper>();
    literalCache.set(block, byBlock);
  }
  byBlock.set(cacheKey, chosen);
  return chosen;
}

// Block-start escaping -----------------------------------------------------------------------

const BLOCK_STARTER =
  /^ {0,3}(?:#{1,6}(?:\s|$)|>|[-+*](?:\s|$)|\d{1,9}[.)](?:\s|$)|```|~~~|=+\s*$|(?:-[ \t]*){3,}$|(?:\*[ \t]*){3,}$|(?:_[ \t]*){3,}$|\[[^\]]*\]:|:::|<(?!img\b)[A-Za-z/!?])/;

function isOneParagraph(text: string): boolean {
  const tokens = noteReader().parse(text, {});
  return (
    tokens.length === 3 &&
    tokens[0]!.type === 'paragraph_open' &&
    tokens[2]!.type === 'paragraph_close'
  );
}

function escapeBlockStarts(text: string, context: WriterContext): string {
  const lines = text.split('\n');
  if (!lines.some((line) => BLOCK_STARTER.test(line))) return text;
  if (isOneParagraph(text)) return text;
  const escaped = (keepKnown: boolean) =>
    lines
      .map((line) => {
        if (!BLOCK_STARTER.test(line)) return line;
        const known = context.knownLines?.has(line.trim());
        if (known && (keepKnown || !/^ {0,3}</.test(line))) return line;
        const ordered = /^( {0,3}\d{1,9})([.)])/.exec(line);
        if (ordered) return `${ordered[1]}\\${ordered[2]}${line.slice(ordered[0].length)}`;
        const lead = /^ {0,3}/.exec(line)![0];
        return `${lead}\\${line.slice(lead.length)}`;
      })
      .join('\n');
  // A tag line kept as written can open an HTML block now that it is a paragraph's line (one
  // that came from an HTML block shown as text).
  const kept = escaped(true);
  if (!context.knownLines || isOneParagraph(kept)) return kept;
  const all = escaped(false);
  return isOneParagraph(all) ? all : kept;
}

/** Writes a text block's inline content as Markdown. */
export function serializeInline(
  block: PMNode,
  context: WriterContext = {},
  options: InlineOptions = {},
): string {
  const write = (literalDollars: boolean) => {
    const opts = { ...options, literalDollars };
    const escaper =
      options.literalText === false ? (t: string) => t : literalEscaper(block, context, opts);
    return writeInlineRaw(block, context, opts, escaper);
  };
  let text = write(false);
  if (text.includes('$') && !options.literalDollars) {
    const bare = write(true);
    const keepEscaped = bare.includes('$$') || mathOf(bare).join('\0') !== mathOf(text).join('\0');
    if (!keepEscaped) text = bare;
  } else if (options.literalDollars) {
    text = write(true);
  }
  text = escapeLeadingSpaces(text);
  return options.blockStart ? escapeBlockStarts(text, context) : text;
}

// Four spaces (or a tab after fewer) at the start of a block's text would make it code: the
// first is written as a character reference, the rest stay the spaces that were typed. Fewer
// are written as they are; the reader drops them, as the Markdown means.
function escapeLeadingSpaces(text: string): string {
  return text.replace(/^ (?= {3}| *\t)/, '&#32;');
}

// Blocks -------------------------------------------------------------------------------------

function trimTrailingBreaks(text: string): string {
  return text.replace(/\n+$/, '');
}

function indent(text: string, width = 4): string {
  const pad = ' '.repeat(width);
  return text
    .split('\n')
    .map((line) => (line === '' ? '' : `${pad}${line}`))
    .join('\n');
}

function isAligned(node: PMNode): boolean {
  const align = node.attrs.textAlign as string | null | undefined;
  return !!align && align !== 'left';
}

/** The node rendered by the editor's own HTML serialiser, images mapped back. */
function htmlForm(node: PMNode, context: WriterContext): string {
  const serializer = DOMSerializer.fromSchema(node.type.schema);
  const dom = serializer.serializeNode(node) as HTMLElement;
  const mapSource = context.mapSource ?? identity;
  for (const img of Array.from(dom.querySelectorAll('img'))) {
    img.setAttribute('src', mapSource(img.getAttribute('src') ?? ''));
  }
  for (const el of Array.from(dom.querySelectorAll('.code-copy-btn'))) el.remove();
  return dom.outerHTML;
}

function listItemText(
  item: PMNode,
  context: WriterContext,
  plainItem: boolean,
  markerWidth = 2,
  indentWidth = 4,
): string {
  const lines: string[] = [];
  item.forEach((child, _offset, index) => {
    if (index === 0 && LIST_TYPES.includes(child.type.name)) {
      // A list first in an item starts on the marker's line (four spaces would make it code);
      // its other lines line up under it.
      const pad = ' '.repeat(markerWidth);
      const written = trimTrailingBreaks(serializeBlock(child, context)).split('\n');
      lines.push(written.map((line, n) => (n === 0 || line === '' ? line : pad + line)).join('\n'));
      return;
    }
    if (index === 0 && child.type.name === 'paragraph') {
      let text = serializeInline(child, context, { blockStart: true });
      if (plainItem) text = text.replace(/^\[([ xX])\](?=\s|$)/, '\\[$1]');
      lines.push(text);
      return;
    }
    const written = trimTrailingBreaks(serializeBlock(child, context));
    if (LIST_TYPES.includes(child.type.name)) {
      lines.push(indent(written, indentWidth));
      return;
    }
    if (written.trim() === '') return;
    lines.push('', indent(written, indentWidth));
  });
  return `${lines.join('\n')}\n`;
}

const LIST_TYPES = ['bulletList', 'orderedList', 'taskList'];

interface MarkerLayout {
  lead: string;
  gap: string;
  /** The indentation of the item's later blocks. */
  indentWidth: number;
}

// A list item's text starts at `column` or further right when it can: spaces before the marker
// (up to three) and after it (up to four). A line indented less than that column then stays
// out of the item.
function markerLayout(markerLength: number, column: number): MarkerLayout {
  if (column <= markerLength + 1) return { lead: '', gap: ' ', indentWidth: 4 };
  const gap = Math.min(4, column - markerLength);
  const lead = Math.min(3, column - markerLength - gap);
  return {
    lead: ' '.repeat(lead),
    gap: ' '.repeat(gap),
    indentWidth: Math.max(4, lead + markerLength + gap),
  };
}

function tableIsPlain(table: PMNode): boolean {
  let plain = true;
  table.forEach((row, _o, rowIndex) => {
    row.forEach((cell) => {
      const a = cell.attrs;
      if (a.backgroundColor || a.colwidth || (a.colspan ?? 1) > 1 || (a.rowspan ?? 1) > 1) {
        plain = false;
      }
      if (rowIndex === 0 && cell.type.name !== 'tableHeader') plain = false;
    });
  });
  return plain;
}

function pipeTable(table: PMNode, context: WriterContext): string {
  const rows: string[][] = [];
  table.forEach((row) => {
    const cells: string[] = [];
    row.forEach((cell) => {
      const parts: string[] = [];
      cell.forEach((para) => {
        parts.push(
          para.isTextblock
            ? serializeInline(para, context)
            : trimTrailingBreaks(serializeBlock(para, context)),
        );
      });
      cells.push(parts.join(' ').replace(/\|/g, '\\|').replace(/\n/g, ' '));
    });
    rows.push(cells);
  });
  const width = Math.max(...rows.map((r) => r.length));
  const aligns: string[] = [];
  const first = table.firstChild;
  for (let i = 0; i < width; i++) {
    const align =
      first && i < first.childCount ? (first.child(i).attrs.align as string | null) : null;
    aligns.push(
      align === 'left' ? ':---' : align === 'center' ? ':---:' : align === 'right' ? '---:' : '---',
    );
  }
  const line = (cells: string[]) => `| ${cells.join(' | ')} |`;
  const out = [line(rows[0] ?? []), line(aligns), ...rows.slice(1).map(line)];
  return `${out.join('\n')}\n`;
}

// A closing run of hashes after a space (or alone) would be read as the heading's closing
// sequence and dropped; one escaped hash keeps it text.
function headingText(text: string): string {
  return text.replace(
    /(^|[ \t])(#+)([ \t]*)$/,
    (_all, lead: string, run: string, end: string) => `${lead}\\${run}${end}`,
  );
}

/** Writes one block node as Markdown, normally ending in a line break. */
/**
 * Writes one block. A list's item text starts at `column` or further right where the markers
 * allow, so a line indented less than that after the list stays out of it.
 */
export function serializeBlock(node: PMNode, context: WriterContext = {}, column = 0): string {
  const mapSource = context.mapSource ?? identity;
  switch (node.type.name) {
    case 'paragraph':
      if (isAligned(node)) return `${htmlForm(node, context)}\n`;
      return `${serializeInline(node, context, { blockStart: true })}\n`;
    case 'heading':
      if (isAligned(node)) return `${htmlForm(node, context)}\n`;
      return `${'#'.repeat(Number(node.attrs.level) || 1)} ${headingText(serializeInline(node, context))}\n`;
    case 'codeBlock': {
      const text = node.textContent;
      let longest = 0;
      for (const run of text.match(/`+/g) ?? []) longest = Math.max(longest, run.length);
      const fence = '`'.repeat(Math.max(3, longest + 1));
      const language = (node.attrs.language as string | null) ?? '';
      return `${fence}${language}\n${text}\n${fence}\n`;
    }
    case 'blockquote': {
      const parts: string[] = [];
      node.forEach((child) => {
        const text = trimTrailingBreaks(serializeBlock(child, context));
        parts.push(
          text
            .split('\n')
            .map((line) => `> ${line}`)
            .join('\n'),
        );
      });
      // A quote with nothing shown (only definitions) stays a quote.
      return parts.length ? `${parts.join('\n>\n')}\n` : '>\n';
    }
    case 'bulletList': {
      const { lead, gap, indentWidth } = markerLayout(1, column);
      const width = lead.length + 1 + gap.length;
      let out = '';
      node.forEach((item) => {
        out += `${lead}-${gap}${listItemText(item, context, true, width, indentWidth)}`;
      });
      return `${out}\n`;
    }
    case 'orderedList': {
      let n = Number(node.attrs.start ?? 1);
      let out = '';
      node.forEach((item) => {
        const marker = `${n++}.`;
        const { lead, gap, indentWidth } = markerLayout(marker.length, column);
        const width = lead.length + marker.length + gap.length;
        out += lead + marker + gap + listItemText(item, context, false, width, indentWidth);
      });
      return `${out}\n`;
    }
    case 'taskList': {
      const { lead, gap, indentWidth } = markerLayout(1, column);
      const width = lead.length + 1 + gap.length + 4;
      let out = '';
      node.forEach((item) => {
        const box = `[${item.attrs.checked ? 'x' : ' '}] `;
        out += `${lead}-${gap}${box}${listItemText(item, context, false, width, indentWidth)}`;
      });
      return `${out}\n`;
    }
    case 'listItem':
    case 'taskItem':
      return listItemText(node, context, node.type.name === 'listItem');
    case 'horizontalRule':
      return '---\n';
    case 'pageBreak':
      return PAGE_BREAK_MARKDOWN;
    case 'table':
      return `${tableIsPlain(node) ? pipeTable(node, context) : `${htmlForm(node, context)}\n`}`;
    case 'pdfEmbed':
      return pdfEmbedMarkdown(String(node.attrs.src ?? ''), String(node.attrs.name ?? 'file.pdf'));
    case 'callout':
      return calloutMarkdown(node, (child) => serializeBlock(child, context));
    case 'secretBlock':
      return secretBlockMarkdown(String(node.attrs.payload ?? ''));
    case 'mathBlock':
      return mathBlockMarkdown(String(node.attrs.tex ?? ''));
    case 'details':
      return `${htmlForm(node, context).replace(/\r?\n/g, '&#10;')}\n`;
    case 'image': {
      const form = imageForm(node, mapSource);
      return form ? `${form}\n` : '';
    }
    case 'imageGrid': {
      const images: string[] = [];
      node.forEach((image) => {
        const form = imageForm(image, mapSource);
        if (form) images.push(form);
      });
      if (images.join('').trim() === '') return '';
      return `${gridHeader(node.attrs.cols, node.attrs.layout)}\n${images.join('\n')}\n:::\n`;
    }
    default:
      return node.textContent;
  }
}

// The note -----------------------------------------------------------------------------------

interface BlockSummary {
  node: PMNode;
  text: string;
  isImage: boolean;
  isEmpty: boolean;
}

function summarize(node: PMNode, context: WriterContext): BlockSummary {
  const isEmpty = node.type.name === 'paragraph' && node.childCount === 0;
  const only = node.type.name === 'paragraph' && node.childCount === 1 ? node.firstChild : null;
  const isImage =
    only?.type.name === 'image' &&
    only.marks.length === 0 &&
    !only.attrs.width &&
    !only.attrs.height;
  if (isEmpty) return { node, text: '', isImage: false, isEmpty };
  // A block read into several nodes is written from its source only as a whole, which the
  // note's writer decides; a node of it written alone is written anew.
  const source = context.sources?.get(node);
  if (source && source.parts === 1) return { node, text: source.text, isImage: !!isImage, isEmpty };
  let text = context.cache?.get(node);
  if (text === undefined) {
    text = serializeBlock(node, context);
    context.cache?.set(node, text);
  }
  return { node, text, isImage: !!isImage, isEmpty };
}

const BULLET_FAMILY = ['bulletList', 'taskList'];

function sameListFamily(a: PMNode, b: PMNode): boolean {
  const an = a.type.name;
  const bn = b.type.name;
  return (
    (BULLET_FAMILY.includes(an) && BULLET_FAMILY.includes(bn)) ||
    (an === 'orderedList' && bn === 'orderedList')
  );
}

function alternateMarkers(text: string, previous: string): string {
  const prevLine = previous.trimStart();
  if (/^[-*] /.test(text)) {
    const marker = prevLine.startsWith('* ') ? '-' : '*';
    return text.replace(/^[-*] /gm, `${marker} `);
  }
  const delimiter = /^\d+\) /.test(prevLine) ? '.' : ')';
  return text.replace(/^(\d+)[.)] /gm, `$1${delimiter} `);
}

const BLANK_LINES_AT_START = /^(?:[ \t]*\r?\n)+/;
const BLANK_LINES_AT_END = /(?:\r?\n[ \t]*)+$/;
const HAS_BLANK_LINE = /\n[ \t]*\r?\n/;

// The part of a gap that is no blank line: reference and footnote definitions, and whatever
// else the reader kept out of every block.
function keptPart(gap: string): string {
  return gap.replace(BLANK_LINES_AT_START, '').replace(BLANK_LINES_AT_END, '').trimEnd();
}

// The indentation in columns of the first line of a text that is not blank.
function lineIndent(text: string): number {
  const line = /^(?:[ \t]*\r?\n)*([ \t]*)/.exec(text)![1]!;
  let width = 0;
  for (const c of line) width = c === '\t' ? width + 4 - (width % 4) : width + 1;
  return width;
}

/** Writes the whole document as the note body, ending in one line break. */
export function serializeNote(doc: PMNode, context: WriterContext = {}): string {
  const blocks: BlockSummary[] = [];
  let layout = context.layout;
  doc.forEach((node) => {
    layout ??= context.sources?.get(node)?.layout;
  });
  // New blocks are written knowing the note's layout (its reference definitions).
  const inner = layout === context.layout ? context : { ...context, layout };
  doc.forEach((node) => blocks.push(summarize(node, inner)));
  while (blocks.length && blocks[blocks.length - 1]!.isEmpty) blocks.pop();
  const eol = layout?.eol ?? '\n';
  const lineEnds = (text: string) => (eol === '\n' ? text : text.replace(/\r?\n/g, eol));
  // The loaded blocks each node stands for, in the note's order; a node moved before one
  // already written counts as new.
  // A block read into several nodes is written from its source only while they all stand
  // together unchanged; the nodes after its first are then written with it (-2).
  const indexes: number[] = [];
  let highest = -1;
  for (let i = 0; i < blocks.length; i++) {
    const source = layout && context.sources?.get(blocks[i]!.node);
    let index = source && source.layout === layout && source.index > highest ? source.index : -1;
    if (index >= 0 && source && source.part === 0 && source.parts > 1) {
      for (let j = 1; j < source.parts; j++) {
        const other = context.sources?.get(blocks[i + j]?.node as PMNode);
        if (other?.index !== source.index || other.part !== j) index = -1;
      }
    } else if (source && source.part > 0) {
      index = indexes[i - source.part] === source.index ? -2 : -1;
    } else if (source && source.parts > 1) {
      index = -1;
    }
    if (index >= 0) highest = index;
    indexes.push(index);
  }
  // Pieces are collected and joined once; only the last characters are tracked, since asking
  // a long concatenated string for its end would copy it every time.
  const parts: string[] = [];
  let tail = '';
  const write = (text: string) => {
    if (!text) return;
    parts.push(text);
    tail = (tail + text).slice(-4);
  };
  const endsWithBlank = () => /\n[ \t]*\r?\n$/.test(tail) || parts.length === 0;
  const endsWithLine = () => tail.endsWith('\n') || parts.length === 0;
  const blankLine = () => {
    if (!endsWithLine()) write(eol);
    if (!endsWithBlank()) write(eol);
  };
  // What lay between the loaded blocks last..next that the document no longer shows: the
  // definitions of their gaps, so no link of the note loses its target.
  const keepDefinitions = (text: string) => {
    if (!text) return;
    blankLine();
    write(lineEnds(text));
    write(eol);
  };
  const keepBetween = (last: number, next: number, blocksToo = true) => {
    if (!layout) return;
    for (let j = last + 1; j < next; j++) {
      keepDefinitions(keptPart(layout.gaps[j] ?? ''));
      if (blocksToo) keepDefinitions(layout.definitions?.[j] ?? '');
    }
  };
  // The loaded block after `last` that gave a node; the ones between went into its gap.
  const following = (last: number) => {
    let j = last + 1;
    while (layout && j < layout.gaps.length && layout.nodeless?.[j]) j++;
    return j;
  };
  // Definitions inside loaded blocks that new nodes replaced, written after those nodes.
  let pending: string[] = [];
  const flushPending = () => {
    for (const text of pending) keepDefinitions(text);
    pending = [];
  };
  // The text written straight after new block i when a kept block follows it.
  const keptTextAfter = (i: number): string => {
    const next = indexes[i + 1];
    if (next === undefined || next < 0 || !layout) return '';
    const source = context.sources!.get(blocks[i + 1]!.node)!;
    return (layout.gaps[next] ?? '') + source.text;
  };
  let keptStart = false;
  let last = -1;
  let prevNew = false;
  let afterMarker = false;
  let prevWritten = '';
  for (let i = 0; i < blocks.length; i++) {
    const block = blocks[i]!;
    const index = indexes[i]!;
    if (index === -2) continue;
    if (index >= 0 && layout) {
      const source = context.sources!.get(block.node)!;
      const gap = layout.gaps[index] ?? '';
      flushPending();
      if (index === following(last) && !prevNew) {
        if (parts.length === 0) keptStart = true;
        write(gap);
      } else {
        if (!prevNew) keepBetween(last, index);
        // The gap keeps its own lines; only a block that new text touches gets a blank line.
        if (!endsWithLine()) write(eol);
        write(gap);
        if (!keptPart(gap)) blankLine();
      }
      write(source.text);
      afterMarker = false;
      prevWritten = source.text;
      last = index;
      prevNew = false;
      continue;
    }
    if (!prevNew && layout) {
      // The first new block after kept ones: the gap after the last kept block stays as it
      // was, with the definitions of every loaded block this run stands in for.
      let next = layout.gaps.length;
      for (let j = i + 1; j < blocks.length; j++) {
        if (indexes[j]! >= 0 && indexes[j]! > last) {
          next = indexes[j]!;
          break;
        }
      }
      if (last + 1 < next) {
        const gap = layout.gaps[last + 1] ?? '';
        // Blank lines the note had there stay too; without one, the new text gets its own.
        if (keptPart(gap) || (parts.length && HAS_BLANK_LINE.test(gap))) {
          if (!endsWithLine()) write(eol);
          write(gap);
          if (!endsWithLine()) write(eol);
        }
        keepBetween(last + 1, next, false);
        for (let j = last + 1; j < next; j++) {
          if (layout.definitions?.[j]) pending.push(layout.definitions[j]!);
        }
      }
      last = next - 1;
    }
    prevNew = true;
    let text = lineEnds(block.text);
    const after = LIST_TYPES.includes(block.node.type.name) ? keptTextAfter(i) : '';
    const afterIndent = after ? lineIndent(after) : 0;
    if (afterIndent > 0) {
      // A kept block indented as far as the list's text would join its last item.
      text = lineEnds(serializeBlock(block.node, context, afterIndent + 1));
    }
    if (i > 0 && sameListFamily(blocks[i - 1]!.node, block.node)) {
      // Two lists in a row would read as one list unless their markers differ.
      text = alternateMarkers(text, prevWritten);
    }
    if (block.isEmpty) {
      if (blocks[i + 1]?.isImage && indexes[i + 1]! < 0) {
        if (parts.length && !endsWithBlank()) write(endsWithLine() ? eol : eol + eol);
        continue;
      }
      text = EMPTY_PARAGRAPH_MARKER + eol;
    }
    const prev = blocks[i - 1];
    if (block.isImage && prev && !prev.isEmpty && !prev.isImage && indexes[i - 1]! < 0) {
      // On the next line the image would join the new text's paragraph, and after a blank
      // line it would bring back an empty paragraph: its HTML form keeps it a block.
      const image = block.node.firstChild!;
      const src = (context.mapSource ?? identity)(String(image.attrs.src ?? ''));
      text = src ? `${imageTag(image, src)}${eol}` : '';
      blankLine();
    } else if (afterMarker) {
      // The block after a marker starts on the line after it.
      if (!endsWithLine()) write(eol);
    } else if (parts.length && !(block.isImage && endsWithLine())) {
      blankLine();
    }
    write(text);
    afterMarker = block.isEmpty;
    prevWritten = text;
  }
  flushPending();
  if (layout) {
    if (!prevNew && following(last) === layout.gaps.length) {
      write(layout.tail);
    } else {
      if (!prevNew) keepBetween(last, layout.gaps.length);
      const kept = keptPart(layout.tail);
      if (kept) {
        blankLine();
        write(kept);
      }
    }
  }
  // Blank lines the note began with stay while its first block does.
  const joined = parts.join('');
  const out = (keptStart ? joined : joined.replace(BLANK_LINES_AT_START, '')).replace(
    BLANK_LINES_AT_END,
    '',
  );
  return out.trim() === '' ? '\n' : `${out.replace(/[ \t]+$/, (s) => (layout ? s : ''))}${eol}`;
}
