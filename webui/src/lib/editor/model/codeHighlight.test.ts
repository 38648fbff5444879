import { expect, test } from 'vitest';
import { mountRichEditor } from '../testing/richEditors';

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
