// Core rules of the note dialect, run over the whole token stream: task items, callout titles,
// inline-code and image attributes, and HTML that the editor cannot show turned into text.
import type { MarkdownIt, StateCore, Token } from 'markdown-it';
import { collapseHomeSlashes } from './inlineRules';

const TASK_MARKER = /^\[( |x)\](?:[ \t]+|$)/;

function tasks(state: StateCore): void {
  const tokens = state.tokens;
  const lists: { token: Token; bullet: boolean; items: number }[] = [];
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i]!;
    if (token.type === 'bullet_list_open' || token.type === 'ordered_list_open') {
      lists.push({ token, bullet: token.type === 'bullet_list_open', items: 0 });
    } else if (token.type === 'bullet_list_close' || token.type === 'ordered_list_close') {
      lists.pop();
    } else if (token.type === 'list_item_open') {
      const list = lists[lists.length - 1];
      if (!list) continue;
      list.items++;
      const first = list.items === 1;
      if (!list.bullet || tokens[i + 1]?.type !== 'paragraph_open') continue;
      const inline = tokens[i + 2]!;
      if (inline?.type !== 'inline') continue;
      const match = TASK_MARKER.exec(inline.content);
      if (!match) continue;
      inline.content = inline.content.slice(match[0].length);
      token.attrSet('data-type', 'taskItem');
      token.attrSet('data-checked', match[1] === 'x' ? 'true' : 'false');
      if (first) list.token.attrSet('data-type', 'taskList');
    }
  }
}

const CALLOUT_START = /^\[![A-Za-z0-9_-]+\]/;

function calloutTitle(state: StateCore): void {
  const tokens = state.tokens;
  for (let i = 0; i < tokens.length - 2; i++) {
    if (tokens[i]!.type !== 'blockquote_open' || tokens[i + 1]!.type !== 'paragraph_open') continue;
    const inline = tokens[i + 2]!;
    if (inline.type !== 'inline' || !CALLOUT_START.test(inline.content)) continue;
    const soft = inline.children?.find((child) => child.type === 'softbreak');
    if (soft) soft.meta = { ...(soft.meta ?? {}), orvelleCalloutTitle: true };
  }
}

function isBlankLine(src: string, lineStarts: number[], line: number): boolean {
  if (line < 0 || line >= lineStarts.length) return false;
  const end = line + 1 < lineStarts.length ? lineStarts[line + 1] : src.length;
  return src.slice(lineStarts[line], end).trim() === '';
}

function lineStartsOf(src: string): number[] {
  const starts = [0];
  for (let i = src.indexOf('\n'); i >= 0; i = src.indexOf('\n', i + 1)) starts.push(i + 1);
  return starts;
}

function images(state: StateCore): void {
  const tokens = state.tokens;
  let lineStarts: number[] | null = null;
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i]!;
    if (token.type !== 'inline' || !token.children) continue;
    let hasCode = false;
    for (const child of token.children) {
      if (child.type === 'code_inline') {
        child.attrSet('style', 'white-space: pre-wrap');
        hasCode = true;
      } else if (child.type === 'image') {
        const src = child.attrGet('src');
        if (typeof src === 'string') child.attrSet('src', collapseHomeSlashes(src));
      }
    }
    const holder = tokens[i - 1]!;
    if (hasCode && holder) {
      if (/^(paragraph|heading|td|th)_open$/.test(holder.type)) {
        holder.attrSet('data-orvelle-code', '');
      }
      // A tight item of one paragraph renders without <p>, so the item carries the flag.
      const item = tokens[i - 2]!;
      if (
        holder.type === 'paragraph_open' &&
        holder.hidden &&
        item?.type === 'list_item_open' &&
        tokens[i + 2]?.type === 'list_item_close'
      ) {
        item.attrSet('data-orvelle-code', '');
      }
    }
    const only = token.children.length === 1 ? token.children[0] : null;
    if (
      only?.type === 'image' &&
      holder?.type === 'paragraph_open' &&
      holder.level === 0 &&
      holder.map &&
      holder.map[0] >= 2 &&
      token.content.startsWith('![')
    ) {
      lineStarts ??= lineStartsOf(state.src);
      if (isBlankLine(state.src, lineStarts, holder.map[0] - 1)) {
        holder.meta = { ...(holder.meta ?? {}), orvelleImageGap: true };
      }
    }
  }
}

/** The tags the editor can show; any other tag or comment in a note is shown as text. */
export const KNOWN_TAGS = new Set(
  (
    'a abbr address area article aside audio b base bdi bdo big blockquote body br button canvas ' +
    'caption center cite code col colgroup data datalist dd del details dfn dialog dir div dl dt ' +
    'em embed fieldset figcaption figure font footer form frame frameset h1 h2 h3 h4 h5 h6 head ' +
    'header hgroup hr html i iframe img input ins kbd label legend li link main map mark menu meta ' +
    'meter nav nobr noscript object ol optgroup option output p param picture pre progress q rp rt ' +
    'ruby s samp script search section select slot small source span strike strong style sub ' +
    'summary sup svg math table tbody td template textarea tfoot th thead time title tr track tt u ' +
    'ul var video wbr'
  ).split(' '),
);

const ATTRIBUTE = `(?:\\s+[a-zA-Z_:][a-zA-Z0-9:._-]*(?:\\s*=\\s*(?:[^"'=<>\`\\x00-\\x20]+|'[^']*'|"[^"]*"))?)`;
const OPEN_TAG = `<[A-Za-z][A-Za-z0-9-]*${ATTRIBUTE}*\\s*\\/?>`;
const CLOSE_TAG = `<\\/[A-Za-z][A-Za-z0-9-]*\\s*>`;
const COMMENT = `<!---?>|<!--(?:[^-]|-[^-]|--[^>])*-->`;
const HTML_PIECE = new RegExp(`${COMMENT}|${OPEN_TAG}|${CLOSE_TAG}`, 'g');
const WHOLE_PIECE = new RegExp(`^(?:${COMMENT}|${OPEN_TAG}|${CLOSE_TAG})$`);

/** Whether a comment or tag must be shown as text. */
export function isLiteralHtml(piece: string): boolean {
  if (piece.startsWith('<!--')) return piece.replace(/\s+/g, '') !== '<!---->';
  const name = /^<\/?([A-Za-z][A-Za-z0-9-]*)/.exec(piece);
  return !name || !KNOWN_TAGS.has((name[1] ?? '').toLowerCase());
}

function literalHtml(state: StateCore): void {
  const escape = state.md.utils.escapeHtml;
  for (let i = 0; i < state.tokens.length; i++) {
    const token = state.tokens[i]!;
    if (token.type === 'inline' && token.children) {
      for (const child of token.children) {
        if (child.type !== 'html_inline') continue;
        if (WHOLE_PIECE.test(child.content) && isLiteralHtml(child.content)) child.type = 'text';
      }
      continue;
    }
    if (token.type !== 'html_block') continue;
    let replaced = false;
    const content = token.content.replace(HTML_PIECE, (piece) => {
      if (!isLiteralHtml(piece)) return piece;
      replaced = true;
      return escape(piece);
    });
    if (!replaced) continue;
    if (content.startsWith('&lt;')) {
      const lines = content.replace(/\n+$/, '').split('\n');
      token.content = `<p>${lines.map((line) => line.replace(/\s+$/, '')).join('<br>')}</p>\n`;
    } else {
      token.content = content;
    }
  }
}

/** Adds the core rules of the note dialect. */
export function noteCoreRules(md: MarkdownIt): void {
  md.core.ruler.before('inline', 'orvelle_tasks', tasks);
  md.core.ruler.after('inline', 'orvelle_callout_title', calloutTitle);
  md.core.ruler.after('orvelle_callout_title', 'orvelle_images', images);
  md.core.ruler.after('orvelle_images', 'orvelle_literal_html', literalHtml);
}
