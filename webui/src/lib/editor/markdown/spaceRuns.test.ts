// Runs of spaces in paragraphs are the person's bytes: two spaces after a full stop or between
// words are read into the document as two, written back as two U+0020 (never a no-break space
// they did not type), and spaces at the start of a block are written so that the block reads
// back as the same block, not as code.
import { afterAll, expect, test } from 'vitest';
import type { Node as PMNode } from '@tiptap/pm/model';
import { mountEmptyRichEditor, unmountRichEditors } from '../testing/richEditors';
import { loadDocument } from '../model/loadDocument';

const files = import.meta.glob<string>(['./testdata/documents/*.md', './testdata/notes/*.md'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

const { rich } = mountEmptyRichEditor();
afterAll(unmountRichEditors);

const bodyOf = (text: string) => text.replace(/^---\n[\s\S]*?\n---\n+/, '');

// A full stop followed by a word, and a gap between two words: where people type two spaces.
const SENTENCE_GAP = /\. (?=[A-Z])/g;
const WORD_GAP = /(?<=[a-z]) (?=[a-z])/;

interface Spaced {
  name: string;
  /** The paragraph's source with its spaces doubled. */
  source: string;
  /** The text the editor must hold for it. */
  text: string;
}

// The plain paragraphs of the realistic notes (no HTML, entities or escapes whose text would
// differ from the source's), each with every sentence gap and its first word gap doubled.
function spacedParagraphs(): Spaced[] {
  const out: Spaced[] = [];
  for (const [path, raw] of Object.entries(files)) {
    const body = bodyOf(raw).replace(/\r\n/g, '\n');
    const { doc, sources } = loadDocument(rich.editor.schema, body, {});
    doc.forEach((node, _offset, index) => {
      const source = sources.get(node)?.text.replace(/\n+$/, '');
      if (node.type.name !== 'paragraph' || !source || /[<&\\\n`[\]]/.test(source)) return;
      if (!WORD_GAP.test(node.textContent)) return;
      const spaced = source.replace(SENTENCE_GAP, '.  ').replace(WORD_GAP, '  ');
      const text = node.textContent.replace(SENTENCE_GAP, '.  ').replace(WORD_GAP, '  ');
      if (text === node.textContent) return;
      out.push({ name: `${path.replace('./testdata/', '')} #${index}`, source: spaced, text });
    });
  }
  return out;
}

const spaced = spacedParagraphs();

test('the realistic notes give paragraphs to check', () => {
  expect(spaced.length).toBeGreaterThan(10);
});

function endOfFirstBlock(doc: PMNode): number {
  return doc.firstChild!.nodeSize - 1;
}

test.each(spaced)('$name keeps its runs of spaces', ({ source, text }) => {
  const body = `${source}\n\nAnother block.\n`;
  rich.load(body, {}, (src) => src);
  expect(rich.editor.state.doc.firstChild!.textContent).toBe(text);

  // Another block edited: this one is kept byte for byte.
  const last = rich.editor.state.doc.content.size - 1;
  rich.editor.view.dispatch(rich.editor.state.tr.insertText(' More', last));
  expect(rich.markdown(body)).toBe(`${source}\n\nAnother block. More\n`);

  // The paragraph itself edited at its end: its runs are written again as they were.
  rich.load(body, {}, (src) => src);
  const end = endOfFirstBlock(rich.editor.state.doc);
  rich.editor.view.dispatch(rich.editor.state.tr.insertText(' Typed.', end));
  const out = rich.markdown(body);
  expect(out).not.toContain('\u00a0');
  const back = loadDocument(rich.editor.schema, out, {}).doc;
  expect(back.firstChild!.textContent).toBe(`${text} Typed.`);
  expect(back.firstChild!.eq(rich.editor.state.doc.firstChild!)).toBe(true);
});

// Spaces typed at the start of a block or of a line after a hard break: written as typed,
// except that four at a block's start (which would make it code) begin with a character
// reference; the written Markdown reads back as the same blocks.
test.each([
  { name: 'one space before a paragraph', body: 'Words.\n', typed: ' ', written: ' Words.\n' },
  { name: 'three before a paragraph', body: 'Words.\n', typed: '   ', written: '   Words.\n' },
  { name: 'four before a paragraph', body: 'Words.\n', typed: '    ', written: '&#32;   Words.\n' },
  {
    name: 'six before a paragraph',
    body: 'Words.\n',
    typed: '      ',
    written: '&#32;     Words.\n',
  },
  {
    name: 'before bold text',
    body: '**Bold** go.\n',
    typed: '     ',
    written: '&#32;    **Bold** go.\n',
  },
  {
    name: 'before a heading text',
    body: '## Title\n',
    typed: '    ',
    written: '## &#32;   Title\n',
  },
  {
    name: 'before a list item text',
    body: '- item\n- two\n',
    typed: '     ',
    written: '- &#32;    item\n- two\n',
  },
  {
    name: 'before a quoted line',
    body: '> quoted\n',
    typed: '    ',
    written: '> &#32;   quoted\n',
  },
  {
    name: 'after a hard break',
    body: 'first  \nsecond\n',
    typed: '    ',
    line: 1,
    written: 'first  \n    second\n',
  },
  {
    name: 'in a table cell',
    body: '| a | b |\n|---|---|\n| c | d |\n',
    typed: '    ',
    written: '| &#32;   a | b |\n| --- | --- |\n| c | d |\n',
  },
])('spaces $name', ({ body, typed, line, written }) => {
  rich.load(body, {}, (src) => src);
  // The start of the first text block, or of its second line.
  let at = -1;
  rich.editor.state.doc.descendants((node, pos) => {
    if (at >= 0) return false;
    if (!node.isTextblock) return true;
    at = pos + 1;
    if (line)
      node.forEach(
        (child, offset) => (at = child.type.name === 'hardBreak' ? pos + 2 + offset : at),
      );
    return false;
  });
  rich.editor.view.dispatch(rich.editor.state.tr.insertText(typed, at));
  const out = rich.markdown(body);
  expect(out).toBe(written);
  // Marks aside (the writer puts spaces outside emphasis), and the spaces the reader drops.
  const shape = (node: PMNode) => {
    const blocks: string[] = [];
    node.descendants((child) => {
      if (child.isTextblock)
        blocks.push(`${child.type.name}:${child.textContent.replace(/^ {1,3}(?! )/, '')}`);
      return !child.isTextblock;
    });
    return { type: node.type.name, blocks };
  };
  const back = loadDocument(rich.editor.schema, out, {}).doc;
  expect(shape(back.firstChild!), out).toEqual(shape(rich.editor.state.doc.firstChild!));
});

test.each([
  ['two spaces between words', 'a', ' ', 'a  b'],
  ['two spaces after a full stop', 'End.', ' ', 'End.  Next'],
  ['three spaces', 'one', '  ', 'one   two'],
])('%s typed into a paragraph are written as typed', (_name, word, extra, written) => {
  const body = `${written.replace(/ +/, ' ')}\n`;
  rich.load(body, {}, (src) => src);
  rich.editor.view.dispatch(rich.editor.state.tr.insertText(extra, 1 + word.length));
  expect(rich.markdown(body)).toBe(`${written}\n`);
});

test('a no-break space the person typed stays one', () => {
  const body = 'a b\n';
  rich.load(body, {}, (src) => src);
  rich.editor.view.dispatch(rich.editor.state.tr.insertText('\u00a0', 3));
  const out = rich.markdown(body);
  expect(out).toBe('a \u00a0b\n');
  expect(loadDocument(rich.editor.schema, out, {}).doc.firstChild!.textContent).toBe('a \u00a0b');
});
