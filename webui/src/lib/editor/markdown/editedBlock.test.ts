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
