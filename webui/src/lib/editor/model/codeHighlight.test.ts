import { beforeAll, expect, test, vi } from 'vitest';
import { EditorState } from '@tiptap/pm/state';
import type { DecorationSet } from '@tiptap/pm/view';
import { mountRichEditor } from '../testing/richEditors';
import { LARGE_DOCUMENT } from '../pane/richEditor';
import { highlighter } from './highlighter';

// These cases colour with the highlighter in; its late arrival has cases of its own.
beforeAll(async () => {
  await highlighter.load();
});

const BODY = 'Intro.\n\n```js\nconst a = 1;\n```\n\n```js\nconst b = 2;\n```\n\nEnd.\n';

const keywords = (element: HTMLElement) =>
  [...element.querySelectorAll('pre')].map((pre) =>
    [...pre.querySelectorAll('.hljs-keyword')].map((span) => span.textContent),
  );

test('code is coloured, and edits in and around blocks keep each block coloured once', () => {
  const { rich, element } = mountRichEditor(BODY);
  expect(keywords(element)).toEqual([['const'], ['const']]);
  rich.editor.commands.insertContentAt(1, 'More ');
  expect(keywords(element)).toEqual([['const'], ['const']]);
  let second = 0;
  rich.editor.state.doc.forEach((_node, offset, index) => {
    if (index === 2) second = offset + 1;
  });
  rich.editor.commands.insertContentAt(second, 'let c = 3; ');
  expect(keywords(element)).toEqual([['const'], ['let', 'const']]);
  // Taking the language away leaves the block as plain text.
  rich.editor.commands.setTextSelection(second + 1);
  rich.editor.commands.updateAttributes('codeBlock', { language: 'plaintext' });
  expect(keywords(element)).toEqual([['const'], []]);
});

test('code in a language outside the list, or in none, stays uncoloured', () => {
  const body =
    '```cobol\nIF A > B THEN DISPLAY "x".\n```\n\n```\nconst a = 1; function f() {}\n```\n';
  const { rich, element } = mountRichEditor(body);
  expect([...element.querySelectorAll('pre [class*="hljs-"]')]).toEqual([]);
  rich.destroy();
});

test('three backticks and Enter start a code block without a language', () => {
  const { rich } = mountRichEditor('Intro.\n');
  const end = rich.editor.state.doc.firstChild!.nodeSize;
  rich.editor.commands.insertContentAt(end, {
    type: 'paragraph',
    content: [{ type: 'text', text: '```' }],
  });
  rich.editor.commands.setTextSelection(end + 4);
  rich.editor.view.someProp('handleKeyDown', (f) =>
    f(rich.editor.view, new KeyboardEvent('keydown', { key: 'Enter' })),
  );
  rich.editor.commands.insertContent('x = 1');
  expect(rich.markdown('')).toBe('Intro.\n\n```\nx = 1\n```\n');
  rich.destroy();
});

test('a long note colours the code of its slices after the load, every block once', async () => {
  // Long paragraphs make a long note of few code blocks: each step between frames is a whole
  // transaction, and on two busy cores 1,500 of them took over 90 s.
  const blocks = 400;
  const block = (i: number) =>
    `Paragraph ${i} before some code, ${'long enough to make the note long. '.repeat(8)}\n\n` +
    '```js\nconst value' +
    i +
    ' = ' +
    i +
    ';\n```\n\n```\nplain ' +
    i +
    '\n```';
  const body = Array.from({ length: blocks }, (_, i) => block(i)).join('\n\n');
  expect(body.length).toBeGreaterThan(LARGE_DOCUMENT);
  const { rich, element } = mountRichEditor(body);
  const coloured = () =>
    [...element.querySelectorAll('pre')].filter((pre) => pre.querySelector('.hljs-keyword')).length;
  await vi.waitFor(() => expect(rich.loading).toBe(false), { timeout: 20_000 });
  // Right after the load the slices' code still waits: it is coloured in steps.
  expect(coloured()).toBeLessThan(blocks);
  await vi.waitFor(() => expect(coloured()).toBe(blocks), { timeout: 90_000 });
  expect(keywords(element).every((words) => words.length <= 1)).toBe(true);
  // The same colouring as the whole note coloured at once.
  const { state } = rich.editor;
  const plugin = state.plugins.find((p) =>
    /^codeHighlight\$\d*$/.test((p as unknown as { key: string }).key),
  )!;
  const spans = (set: DecorationSet) =>
    set
      .find()
      .map((d) => [
        d.from,
        d.to,
        (d as unknown as { type: { attrs: { class: string } } }).type.attrs.class,
      ]);
  const fresh = EditorState.create({
    schema: state.schema,
    doc: state.doc,
    plugins: state.plugins,
  });
  expect(spans(plugin.props.decorations!.call(plugin, state) as DecorationSet)).toEqual(
    spans(plugin.props.decorations!.call(plugin, fresh) as DecorationSet),
  );
}, 150_000);
