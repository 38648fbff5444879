// An edited block is written so that it reads back as the same block, with what the person
// wrote by hand kept in place.
import { afterAll, expect, test } from 'vitest';
import { mountEmptyRichEditor, unmountRichEditors } from '../testing/richEditors';
import { loadDocument } from '../model/loadDocument';
import { findLegacyLinks } from '../media/noteScanners';

const { rich } = mountEmptyRichEditor();
afterAll(unmountRichEditors);

// Types at the end of the first block, as a person adds words to a line.
function typedAtEnd(body: string, typed: string): string {
  rich.load(body, {}, (src) => src);
  const first = rich.editor.state.doc.firstChild!;
  rich.editor.view.dispatch(rich.editor.state.tr.insertText(typed, first.nodeSize - 1));
  return rich.markdown(body);
}

test.each([
  {
    name: 'alt text keeps its backticks',
    body: "![Counting words with `egrep -o '\\w+'` in a shell](cowsay.png) here\n",
    written: "![Counting words with `egrep -o '\\w+'` in a shell](cowsay.png) here and there\n",
  },
  {
    name: 'a link around inline code stays a link',
    body: 'Install with [`npm install`](https://docs.npmjs.com) and **`bold code`** here\n',
    written:
      'Install with [`npm install`](https://docs.npmjs.com) and **`bold code`** here and there\n',
  },
])('$name', ({ body, written }) => {
  expect(typedAtEnd(body, ' and there')).toBe(written);
});

// Brackets that the note's own definitions would turn into links stay text, wherever the
// definition sits.
test.each([
  [
    'a definition after the block',
    '\\[foo] stays\n\n[foo]: /url\n',
    '\\[foo] stays here\n\n[foo]: /url\n',
  ],
  [
    'a definition before the block',
    '[foo]: /url\n\n\\[foo] stays\n',
    '[foo]: /url\n\n\\[foo] stays here\n',
  ],
  [
    'a definition in a quote',
    '\\[foo] stays\n\n> [foo]: /url\n> quoted\n',
    '\\[foo] stays here\n\n> [foo]: /url\n> quoted\n',
  ],
  ['an image reference', '!\\[foo] stays\n\n[foo]: /url\n', '!\\[foo] stays here\n\n[foo]: /url\n'],
  [
    'a full reference',
    '[bar]\\[foo] stays\n\n[foo]: /url\n',
    '[bar]\\[foo] stays here\n\n[foo]: /url\n',
  ],
  [
    'no definition of that label',
    '[foo] stays\n\n[other]: /url\n',
    '[foo] stays here\n\n[other]: /url\n',
  ],
])('%s', (_why, body, written) => {
  const out = typedAtEnd(body, ' here');
  expect(out).toBe(written);
  expect(
    rich.editor.state.doc.firstChild!.eq(loadDocument(rich.editor.schema, out, {}).doc.firstChild!),
  ).toBe(true);
});

test('a heading whose text ends in a hash reads back with it', () => {
  const out = typedAtEnd('## Issue\n', ' #');
  const doc = loadDocument(rich.editor.schema, out, {}).doc;
  expect(doc.firstChild!.textContent).toBe('Issue #');
  expect(out).toBe('## Issue \\#\n');
});

test('a legacy link with a space after the parenthesis points at its destination only', () => {
  const text = 'see [notes]( my file.md) now';
  const [link] = findLegacyLinks(text);
  expect(text.slice(link!.dest.from, link!.dest.to)).toBe('my file.md');
});

test('an image put under new text is written as a plain image tag that reads back as its own block', () => {
  rich.load('First line.\n', {}, (src) => src);
  const end = rich.editor.state.doc.content.size;
  rich.editor.commands.insertContentAt(end, [
    { type: 'paragraph', content: [{ type: 'text', text: 'Second line.' }] },
    {
      type: 'paragraph',
      content: [{ type: 'image', attrs: { src: 'pic "1".png', alt: 'a & b' } }],
    },
  ]);
  const out = rich.markdown('First line.\n');
  expect(out).toBe(
    'First line.\n\nSecond line.\n\n<img src="pic &quot;1&quot;.png" alt="a &amp; b">\n',
  );
  const doc = loadDocument(rich.editor.schema, out, {}).doc;
  expect(doc.childCount).toBe(3);
  expect(doc.lastChild!.firstChild!.type.name).toBe('image');
  expect(doc.lastChild!.firstChild!.attrs.src).toBe('pic "1".png');
});

// Types at the end of the first text block of the first top-level block.
function typedInFirstText(body: string, typed: string): string {
  rich.load(body, {}, (src) => src);
  let place = -1;
  rich.editor.state.doc.descendants((node, pos) => {
    if (place < 0 && node.isTextblock) place = pos + 1 + node.content.size;
    return place < 0;
  });
  rich.editor.view.dispatch(rich.editor.state.tr.insertText(typed, place));
  return rich.markdown(body);
}

// An edited list is written with its own markers; the indented paragraph kept after it must
// not become part of its last item.
test.each([
  { name: 'wide markers', body: '*   Item one\n*   Item two\n\n  A note indented by two\n' },
  { name: 'a marker indented by one', body: ' -    one\n\n     two\n' },
  { name: 'an item that starts empty', body: '-\n\n  foo\n' },
  { name: 'an ordered list', body: '1. a\n\n  2. b\n\n    3. c\n' },
  { name: 'a task list', body: '-   [ ] task\n\n  after\n' },
  { name: 'a tab before the paragraph', body: '1.   first\n\n\tafter\n' },
])('an edited list before an indented paragraph with $name keeps it out', ({ body }) => {
  const out = typedInFirstText(body, 'zq');
  const edited = rich.editor.state.doc;
  const reread = loadDocument(rich.editor.schema, out, {}).doc;
  expect(reread.toJSON()).toEqual(edited.toJSON());
  const kept = body.slice(body.lastIndexOf('\n\n') + 2);
  expect(out.endsWith(`\n\n${kept}`)).toBe(true);
});

// An alt text is written in the label only when the label reads back as that same text.
test.each([
  { alt: '[foo](uri2)', markdown: false },
  { alt: 'a *b* c', markdown: false },
  { alt: 'see ![inner](i.png)', markdown: false },
  { alt: 'a plain photo', markdown: true },
  { alt: 'with `code` in it', markdown: true },
])('an image with the alt text $alt reads back with it', ({ alt, markdown }) => {
  rich.load('Text.\n', {}, (src) => src);
  rich.editor.commands.insertContentAt(rich.editor.state.doc.content.size, [
    {
      type: 'paragraph',
      content: [
        { type: 'image', attrs: { src: 'pic.png', alt } },
        { type: 'text', text: ' after' },
      ],
    },
  ]);
  const out = rich.markdown('Text.\n');
  let image: { attrs: Record<string, unknown> } | null = null;
  loadDocument(rich.editor.schema, out, {}).doc.descendants((node) => {
    if (node.type.name === 'image') image = node;
    return !image;
  });
  expect(image!.attrs.alt).toBe(alt);
  expect(out.includes('<img')).toBe(!markdown);
});

// Lines of an HTML block the editor shows as text: once edited they are a paragraph's lines,
// and a line that opens an HTML block must not open one when read back.
test.each(['<Warning>\n*bar*\n</Warning>\n', '<custom-note>\nRemember the milk\n</custom-note>\n'])(
  'the edited text of the HTML block %j reads back as that text',
  (body) => {
    const out = typedInFirstText(body, 'zq');
    const edited = rich.editor.state.doc;
    expect(loadDocument(rich.editor.schema, out, {}).doc.toJSON()).toEqual(edited.toJSON());
  },
);

// Types at the end of the given top-level block.
function typedInto(body: string, k: number, typed: string): string {
  rich.load(body, {}, (src) => src);
  const { state } = rich.editor;
  let at = 0;
  for (let i = 0; i < k; i++) at += state.doc.child(i).nodeSize;
  rich.editor.view.dispatch(state.tr.insertText(typed, at + state.doc.child(k).nodeSize - 1));
  return rich.markdown(body);
}

test.each([
  { name: 'two empty lines', body: 'First.\n\n\nSecond.\n\nThird.\n' },
  { name: 'three empty lines at the end', body: 'First.\n\n\n\nSecond.\n' },
  { name: 'a line of spaces and an empty line', body: 'First.\n  \n\nSecond.\n' },
  { name: 'after a heading', body: '# Title\n\n\nSecond.\n' },
])('the blank lines before an edited block stay: $name', ({ body }) => {
  expect(typedInto(body, 1, ' zq')).toBe(body.replace('Second.', 'Second. zq'));
});
