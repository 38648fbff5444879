// The three extra inline syntaxes of the note dialect: `==highlight==`, `^sup^` and `~sub~`.
// Highlight pairs like strike-through (delimiter runs); sup and sub take the text up to the next
// marker and refuse unescaped whitespace, as the classic plugins of the parser do.
import type { MarkdownIt, StateInline } from 'markdown-it';

const EQUALS = 0x3d;

function markTokenize(state: StateInline, silent: boolean): boolean {
  const start = state.pos;
  if (silent || state.src.charCodeAt(start) !== EQUALS) return false;
  const scanned = state.scanDelims(start, true);
  let len = scanned.length;
  if (len < 2) return false;
  if (len % 2) {
    const token = state.push('text', '', 0);
    token.content = '=';
    len--;
  }
  for (let i = 0; i < len; i += 2) {
    const token = state.push('text', '', 0);
    token.content = '==';
    state.delimiters.push({
      marker: EQUALS,
      length: 0,
      token: state.tokens.length - 1,
      end: -1,
      open: scanned.can_open,
      close: scanned.can_close,
    });
  }
  state.pos += scanned.length;
  return true;
}

function markPairs(state: StateInline, delimiters: StateInline['delimiters']): void {
  const lone: number[] = [];
  for (const startDelim of delimiters) {
    if (startDelim.marker !== EQUALS || startDelim.end === -1) continue;
    const endDelim = delimiters[startDelim.end]!;
    const open = state.tokens[startDelim.token]!;
    open.type = 'mark_open';
    open.tag = 'mark';
    open.nesting = 1;
    open.markup = '==';
    open.content = '';
    const close = state.tokens[endDelim.token]!;
    close.type = 'mark_close';
    close.tag = 'mark';
    close.nesting = -1;
    close.markup = '==';
    close.content = '';
    const before = state.tokens[endDelim.token - 1]!;
    if (before.type === 'text' && before.content === '=') lone.push(endDelim.token - 1);
  }
  while (lone.length) {
    const i = lone.pop()!;
    let j = i + 1;
    while (j < state.tokens.length && state.tokens[j]!.type === 'mark_close') j++;
    j--;
    if (i !== j) {
      const t = state.tokens[j]!;
      state.tokens[j] = state.tokens[i]!;
      state.tokens[i] = t;
    }
  }
}

function markPostProcess(state: StateInline): boolean {
  markPairs(state, state.delimiters);
  for (const meta of state.tokens_meta) {
    if (meta?.delimiters) markPairs(state, meta.delimiters);
  }
  return true;
}

const UNESCAPED_SPACE = /(^|[^\\])(\\\\)*\s/;

function scriptRule(marker: number, tag: 'sup' | 'sub') {
  return (state: StateInline, silent: boolean): boolean => {
    const start = state.pos;
    const max = state.posMax;
    if (silent || state.src.charCodeAt(start) !== marker) return false;
    if (start + 2 >= max) return false;
    if (state.level >= state.md.options.maxNesting) return false;
    state.pos = start + 1;
    let found = false;
    while (state.pos < max) {
      if (state.src.charCodeAt(state.pos) === marker) {
        found = true;
        break;
      }
      state.md.inline.skipToken(state);
    }
    if (!found || start + 1 === state.pos) {
      state.pos = start;
      return false;
    }
    const content = state.src.slice(start + 1, state.pos);
    if (UNESCAPED_SPACE.test(content)) {
      state.pos = start;
      return false;
    }
    state.posMax = state.pos;
    state.pos = start + 1;
    const markup = String.fromCharCode(marker);
    const open = state.push(`${tag}_open`, tag, 1);
    open.markup = markup;
    const text = state.push('text', '', 0);
    text.content = content.replace(/\\([ \\!"#$%&'()*+,./:;<=>?@[\]^_`{|}~-])/g, '$1');
    const close = state.push(`${tag}_close`, tag, -1);
    close.markup = markup;
    state.pos = state.posMax + 1;
    state.posMax = max;
    return true;
  };
}

/** Adds highlight, superscript and subscript to a reader. */
export function extraInlineSyntax(md: MarkdownIt): void {
  md.inline.ruler.before('emphasis', 'mark', markTokenize);
  md.inline.ruler2.before('emphasis', 'mark', markPostProcess);
  md.inline.ruler.after('emphasis', 'sub', scriptRule(0x7e, 'sub'));
  md.inline.ruler.after('emphasis', 'sup', scriptRule(0x5e, 'sup'));
}
