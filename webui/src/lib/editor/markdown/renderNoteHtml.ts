// From a note body to the HTML the rich editor reads: the main reader's output with PDF blocks
// and images rewritten for display, sanitised in snapshot mode.
import type { MarkdownIt, Token } from 'markdown-it';
import { transformCallouts } from '../content/calloutTransform';
import { createNoteReader, type ReaderEnv } from './reader';
import { sanitizeSnapshotHtml } from '../media/sanitize';

/** What rendering needs to know about where the note lives and how it is shown. */
export interface RenderContext extends ReaderEnv {
  /** Maps a stored image source to the address the web view can load. */
  displayImageSrc?: (src: string) => string;
  /** Maps a PDF source to the address of its preview frame; null shows a plain link. */
  pdfPreviewSrc?: ((src: string) => string) | null;
  pdfHeight?: number;
  /** The title-hiding step of the pane, applied in normal mode. */
  hideTitle?: (body: string) => string;
}

/** Options of one render. */
export interface RenderOptions {
  snapshotMode?: boolean;
  pasteMode?: boolean;
}

let sharedReader: MarkdownIt | null = null;

/** The main reader, built once. */
export function noteReader(): MarkdownIt {
  return (sharedReader ??= createNoteReader());
}

function escapeAttr(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/"/g, '&quot;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;');
}

function decodeAttr(text: string): string {
  return text
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&');
}

const PDF_DIV =
  /<div\b([^>]*?)\bdata-pdf-src="([^"]*)"([^>]*?)\bdata-pdf-name="([^"]*)"[^>]*>([^<]*)<\/div>/g;

function rewritePdfBlocks(html: string, context: RenderContext, snapshot: boolean): string {
  if (!html.includes('data-pdf-src')) return html;
  return html.replace(PDF_DIV, (_all, _a, rawSrc: string, _b, rawName: string) => {
    const src = decodeAttr(rawSrc);
    const name = decodeAttr(rawName);
    const S = escapeAttr(src);
    const N = escapeAttr(name);
    if (!snapshot && context.pdfPreviewSrc) {
      const U = escapeAttr(context.pdfPreviewSrc(src));
      const H = context.pdfHeight ?? 600;
      return `<div data-pdf-src="${S}" data-pdf-name="${N}" class="pdf-embed"><iframe src="${U}" width="100%" height="${H}px"></iframe><p class="pdf-label">${N}</p></div>`;
    }
    return `<div data-pdf-src="${S}" data-pdf-name="${N}" class="pdf-embed-mobile"><a href="${S}" class="pdf-link-mobile">📄 ${N}</a></div>`;
  });
}

const IMG_TAG = /<img\b([^>]*)>/gi;
const ATTR = /([a-zA-Z_:][a-zA-Z0-9:._-]*)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/g;
const KEPT_IMAGE_ATTRS = ['src', 'alt', 'title', 'data-size', 'width', 'height'];

/** Keeps only the image attributes the editor reads and maps sources for display. */
export function rewriteImages(html: string, displayImageSrc?: (src: string) => string): string {
  if (!html.includes('<img')) return html;
  return html.replace(IMG_TAG, (_all, body: string) => {
    const attrs = new Map<string, string>();
    for (const m of body.matchAll(ATTR)) {
      const name = (m[1] ?? '').toLowerCase();
      if (KEPT_IMAGE_ATTRS.includes(name) && !attrs.has(name)) {
        attrs.set(name, decodeAttr(m[2] ?? m[3] ?? m[4] ?? ''));
      }
    }
    const alt = attrs.get('alt');
    const sized = alt !== undefined ? /^(.*)\|size=(small|medium|full)$/s.exec(alt) : null;
    if (sized) {
      attrs.set('alt', sized[1] ?? '');
      attrs.set('data-size', sized[2] ?? 'full');
    }
    const src = attrs.get('src');
    if (src !== undefined && displayImageSrc) attrs.set('src', displayImageSrc(src));
    const out = KEPT_IMAGE_ATTRS.filter((name) => attrs.has(name)).map(
      (name) => `${name}="${escapeAttr(attrs.get(name)!)}"`,
    );
    return `<img ${out.join(' ')}>`;
  });
}

/** The display steps that follow the reader, for one piece of HTML. */
export function finishNoteHtml(
  html: string,
  context: RenderContext,
  options: RenderOptions = {},
): string {
  let out = rewritePdfBlocks(html, context, options.snapshotMode === true);
  out = rewriteImages(out, context.displayImageSrc);
  if (options.snapshotMode) out = sanitizeSnapshotHtml(out);
  return transformCallouts(out);
}

/** HTML for the rich editor from a note body. */
export function renderNoteHtml(
  markdown: string,
  context: RenderContext = {},
  options: RenderOptions = {},
): string {
  const normal = !options.snapshotMode && !options.pasteMode;
  const body = normal && context.hideTitle ? context.hideTitle(markdown) : markdown;
  const env: ReaderEnv = context.wikiLinkTitles ? { wikiLinkTitles: context.wikiLinkTitles } : {};
  return finishNoteHtml(noteReader().render(body, env), context, options);
}

/**
 * Snapshot-mode HTML before sanitising, for the version preview: it sanitises with its own
 * allow-list and shows the reader what it took out, which it cannot once this side removed it.
 */
export function renderSnapshotSourceHtml(markdown: string, context: RenderContext = {}): string {
  const env: ReaderEnv = context.wikiLinkTitles ? { wikiLinkTitles: context.wikiLinkTitles } : {};
  let out = rewritePdfBlocks(noteReader().render(markdown, env), context, true);
  out = rewriteImages(out, context.displayImageSrc);
  return transformCallouts(out);
}

/** One top-level block of a note as read: its HTML and where its text lies in the source. */
export interface SourceBlock {
  html: string;
  /** Offsets of the block's text, from its first line to the end of its last line break. */
  from: number;
  to: number;
  /** Reference definitions inside a quote or list, as top-level lines: what an edit keeps. */
  definitions?: string;
}

const CONTAINER_OPEN = /^(?:blockquote|bullet_list|ordered_list|list_item)_open$/;
const CONTAINER_PREFIX = /^(?:[ \t]*(?:>|[-+*](?=[ \t]|$)|\d{1,9}[.)](?=[ \t]|$)))*[ \t]*/;

// The lines of a quote or list that no block inside it holds are its markers, blank lines and
// the reference definitions it carries; those are written again when the block is rewritten.
function nestedDefinitions(
  tokens: readonly Token[],
  body: string,
  lineStart: (line: number) => number,
  first: number,
  end: number,
): string | undefined {
  const [from, to] = tokens[first]!.map ?? [0, 0];
  const covered = new Set<number>();
  for (let i = first; i <= end; i++) {
    const token = tokens[i]!;
    if (!token.map || token.nesting < 0 || CONTAINER_OPEN.test(token.type)) continue;
    for (let line = token.map[0]; line < token.map[1]; line++) covered.add(line);
  }
  const kept: string[] = [];
  for (let line = from; line < to; line++) {
    if (covered.has(line)) continue;
    const text = body
      .slice(lineStart(line), lineStart(line + 1))
      .replace(/\r?\n$/, '')
      .replace(CONTAINER_PREFIX, '');
    if (text.trim() !== '') kept.push(text);
  }
  return kept.length && kept[0]!.startsWith('[') ? kept.join('\n') : undefined;
}

function lineOffsets(text: string): number[] {
  const starts = [0];
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) starts.push(i + 1);
  starts.push(text.length);
  return starts;
}

/**
 * Renders a body block by block, so the editor knows which source text each top-level node
 * came from and can write untouched blocks back exactly as they were.
 */
export function renderNoteBlocks(
  body: string,
  context: RenderContext = {},
  options: RenderOptions = {},
): SourceBlock[] {
  const md = noteReader();
  const env: ReaderEnv = context.wikiLinkTitles ? { wikiLinkTitles: context.wikiLinkTitles } : {};
  const tokens = md.parse(body, env);
  const lines = lineOffsets(body);
  const lineStart = (line: number) => lines[Math.min(line, lines.length - 1)] ?? body.length;
  const blocks: SourceBlock[] = [];
  let groupStart = -1;
  let depth = 0;
  for (let i = 0; i < tokens.length; i++) {
    const token: Token = tokens[i]!;
    if (depth === 0) groupStart = i;
    depth += token.nesting;
    if (depth !== 0) continue;
    const first = tokens[groupStart]!;
    const html = finishNoteHtml(
      md.renderer.render(tokens.slice(groupStart, i + 1), md.options, env),
      context,
      options,
    );
    const map = first.map;
    let from = -1;
    let to = -1;
    if (map) {
      from = lineStart(map[0]);
      let endLine = map[1];
      while (
        endLine > map[0] + 1 &&
        body.slice(lineStart(endLine - 1), lineStart(endLine)).trim() === ''
      ) {
        endLine--;
      }
      to = lineStart(endLine);
    }
    const block: SourceBlock = { html, from, to };
    if (map && CONTAINER_OPEN.test(first.type)) {
      const definitions = nestedDefinitions(tokens, body, lineStart, groupStart, i);
      if (definitions) block.definitions = definitions;
    }
    blocks.push(block);
  }
  return blocks;
}
