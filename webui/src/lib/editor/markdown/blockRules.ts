// Block rules of the note dialect: display math, image grids, secret fences and the empty
// paragraph marker. Each may break into a paragraph, a reference, a quote or a list.
import type { MarkdownIt, StateBlock } from 'markdown-it';

const INTERRUPTS = ['paragraph', 'reference', 'blockquote', 'list'];

/** The written form of an empty paragraph. */
export const EMPTY_PARAGRAPH_MARKER = '<!-- -->';

function lineText(state: StateBlock, line: number): string {
  return state.src.slice(state.bMarks[line]! + state.tShift[line]!, state.eMarks[line]);
}

function mathBlock(
  state: StateBlock,
  startLine: number,
  endLine: number,
  silent: boolean,
): boolean {
  if (state.sCount[startLine]! - state.blkIndent >= 4) return false;
  if (lineText(state, startLine).trim() !== '$$') return false;
  let close = -1;
  for (let line = startLine + 1; line < endLine; line++) {
    const empty = state.isEmpty(line);
    if (!empty && state.sCount[line]! < state.blkIndent) return false;
    if (lineText(state, line).trim() === '$$') {
      close = line;
      break;
    }
  }
  if (close < 0) return false;
  if (silent) return true;
  const token = state.push('orvelle_math_block', 'div', 0);
  token.block = true;
  token.content = state.getLines(startLine + 1, close, state.blkIndent, false).trim();
  token.map = [startLine, close + 1];
  token.markup = '$$';
  token.meta = { sourceStart: state.bMarks[startLine]! + state.tShift[startLine]! };
  state.line = close + 1;
  return true;
}

interface GridOptions {
  cols: number;
  layout: 'grid' | 'masonry';
}

/** Reads the options of an image grid header line; null when the line is no header. */
export function parseGridHeader(line: string): GridOptions | null {
  if (!line.startsWith(':::img-grid')) return null;
  const rest = line.slice(':::img-grid'.length);
  if (rest !== '' && !/^[ \t]/.test(rest)) return null;
  let cols: number | null = null;
  let layout: GridOptions['layout'] | null = null;
  for (const word of rest.split(/[ \t]+/).filter(Boolean)) {
    const colMatch = /^cols=(\d)$/.exec(word);
    if (colMatch) {
      const n = Number(colMatch[1]);
      if (cols !== null || n < 2 || n > 4) return null;
      cols = n;
      continue;
    }
    const layoutMatch = /^(?:layout=)?(grid|masonry)$/.exec(word);
    if (layoutMatch && layout === null) {
      layout = layoutMatch[1] as GridOptions['layout'];
      continue;
    }
    return null;
  }
  return { cols: cols ?? 2, layout: layout ?? 'grid' };
}

function isSingleImage(md: MarkdownIt, text: string, env: object): boolean {
  const tokens = md.parseInline(text, { ...env });
  const children = tokens[0]?.children ?? [];
  return children.length === 1 && children[0]!.type === 'image';
}

function imageGrid(
  state: StateBlock,
  startLine: number,
  endLine: number,
  silent: boolean,
): boolean {
  if (state.sCount[startLine]! - state.blkIndent >= 4) return false;
  const header = parseGridHeader(lineText(state, startLine).replace(/[ \t]+$/, ''));
  if (!header) return false;
  const images: { text: string; line: number }[] = [];
  let close = -1;
  for (let line = startLine + 1; line < endLine; line++) {
    if (state.isEmpty(line) || state.sCount[line]! < state.blkIndent) return false;
    const text = lineText(state, line).replace(/[ \t]+$/, '');
    if (text === ':::') {
      close = line;
      break;
    }
    const tail = /^(.*\S)[ \t]+:::$/.exec(text);
    const image = tail ? (tail[1] ?? '') : text;
    if (!isSingleImage(state.md, image, state.env)) return false;
    images.push({ text: image, line });
    if (tail) {
      close = line;
      break;
    }
  }
  if (close < 0 || images.length === 0) return false;
  if (silent) return true;
  const open = state.push('orvelle_img_grid_open', 'div', 1);
  open.map = [startLine, close + 1];
  open.meta = { ...header };
  for (const image of images) {
    const inline = state.push('inline', '', 0);
    inline.content = image.text;
    inline.map = [image.line, image.line + 1];
    inline.children = [];
  }
  state.push('orvelle_img_grid_close', 'div', -1);
  state.line = close + 1;
  return true;
}

function emptyParagraph(
  state: StateBlock,
  startLine: number,
  endLine: number,
  silent: boolean,
): boolean {
  if (state.sCount[startLine]! - state.blkIndent >= 4) return false;
  const text = lineText(state, startLine);
  if (!text.startsWith(EMPTY_PARAGRAPH_MARKER)) return false;
  const rest = text.slice(EMPTY_PARAGRAPH_MARKER.length);
  const whole = rest.trim() === '';
  const beforeImage = /^\s*!\[/.test(rest);
  if (!whole && !beforeImage) return false;
  if (silent) return true;
  const token = state.push('orvelle_empty', 'p', 0);
  token.block = true;
  token.map = [startLine, startLine + 1];
  if (whole) {
    state.line = startLine + 1;
    return true;
  }
  // The image after the marker is read as the start of the next block of this container.
  const skip = text.length - rest.trimStart().length;
  state.bMarks[startLine] = state.bMarks[startLine]! + state.tShift[startLine]! + skip;
  state.tShift[startLine] = 0;
  state.sCount[startLine] = state.blkIndent;
  state.md.block.tokenize(state, startLine, endLine);
  return true;
}

function isClosingFence(body: string, marker: string, length: number): boolean {
  let run = 0;
  while (run < body.length && body[run] === marker) run++;
  return run >= length && /^[ \t]*$/.test(body.slice(run));
}

type BlockRule = (
  state: StateBlock,
  startLine: number,
  endLine: number,
  silent: boolean,
) => boolean;

/** Adds only the display math block, for the text scanners' reader. */
export function mathBlockRule(md: MarkdownIt): void {
  md.block.ruler.before('fence', 'orvelle_math_block', mathBlock, { alt: INTERRUPTS });
}

/** Adds the block rules and replaces the fence rule to tell closed secret fences apart. */
export function noteBlockRules(md: MarkdownIt): void {
  const standardFence = (
    md.block.ruler as unknown as { __rules__: { name: string; fn: BlockRule }[] }
  ).__rules__.find((rule) => rule.name === 'fence')!.fn;
  const fence: BlockRule = (state, startLine, endLine, silent) => {
    const before = state.tokens.length;
    if (!standardFence(state, startLine, endLine, silent)) return false;
    if (silent) return true;
    const token = state.tokens[before];
    if (token?.type === 'fence' && token.info.trim() === 'orvelle-secret' && token.map) {
      const last = token.map[1] - 1;
      const closed =
        last > startLine &&
        state.sCount[last]! - state.blkIndent < 4 &&
        isClosingFence(lineText(state, last), token.markup[0] ?? '`', token.markup.length);
      token.meta = { ...(token.meta ?? {}), orvelleSecretClosed: closed };
    }
    return true;
  };
  md.block.ruler.at('fence', fence, { alt: INTERRUPTS });
  md.block.ruler.before('fence', 'orvelle_math_block', mathBlock, { alt: INTERRUPTS });
  md.block.ruler.before('fence', 'orvelle_img_grid', imageGrid, { alt: INTERRUPTS });
  md.block.ruler.before('html_block', 'orvelle_empty', emptyParagraph, { alt: INTERRUPTS });
}
