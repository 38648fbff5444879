// The formatting bar follows the caret and the history through the editor's transactions.
import { afterEach, expect, test } from 'vitest';
import { render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { TextSelection } from '@tiptap/pm/state';
import type { Editor } from '@tiptap/core';
import { mountRichEditor, unmountRichEditors } from '../testing/richEditors';
import FormatToolbar from './FormatToolbar.svelte';
import { historyEmpty } from './formatActions';

afterEach(unmountRichEditors);

const host = { openLinkDialog() {}, openAi() {}, openSecret() {}, pickFiles() {} };

const BODY = [
  '# Plans',
  '',
  'Plain words then **bold words** and *slanted* with `code` and [a link](https://example.com).',
  '',
  '- first item',
  '- second item',
  '',
  '> quoted line',
  '',
  '```js',
  'const x = 1;',
  '```',
  '',
].join('\n');

function caretAt(editor: Editor, text: string, offset = 1): void {
  let at = -1;
  editor.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text!.includes(text)) at = pos + node.text!.indexOf(text);
    return at < 0;
  });
  expect(at).toBeGreaterThanOrEqual(0);
  const { state } = editor;
  editor.view.dispatch(state.tr.setSelection(TextSelection.create(state.doc, at + offset)));
}

function typed(editor: Editor, text: string): void {
  for (const ch of text) editor.view.dispatch(editor.state.tr.insertText(ch));
}

async function shown(bar: HTMLElement) {
  await tick();
  const item = (id: string) => bar.querySelector<HTMLButtonElement>(`[data-item="${id}"]`);
  return Object.fromEntries([
    ['bold', !!item('bold')?.classList.contains('active')],
    ['italic', !!item('italic')?.classList.contains('active')],
    ['code', !!item('inline-code')?.classList.contains('active')],
    ['link', !!item('link')?.classList.contains('active')],
    ['list', !!item('bullet-list')?.classList.contains('active')],
    ['quote', !!item('quote')?.classList.contains('active')],
    ['codeBlock', !!item('code-block')?.classList.contains('active')],
    ['undo', !item('undo')?.disabled],
    ['redo', !item('redo')?.disabled],
  ]) as Record<string, boolean>;
}

function expected(editor: Editor): Record<string, boolean> {
  return {
    bold: editor.isActive('bold'),
    italic: editor.isActive('italic'),
    code: editor.isActive('code'),
    link: editor.isActive('link'),
    list: editor.isActive('bulletList'),
    quote: editor.isActive('blockquote'),
    codeBlock: editor.isActive('codeBlock'),
    undo: editor.can().undo(),
    redo: editor.can().redo(),
  };
}

test('the bar shows the state at the caret after every step, also when a step changes nothing it shows', async () => {
  const { rich } = mountRichEditor(BODY);
  const editor = rich.editor;
  const { container } = render(FormatToolbar, { props: { editor, host, resetKey: 'a' } });
  const bar = container;
  expect(bar.querySelector('[data-item="bold"]')).not.toBeNull();
  const steps: [string, () => void][] = [
    ['into plain text', () => caretAt(editor, 'Plain words', 3)],
    ['typing in plain text', () => typed(editor, 'abc')],
    ['into bold', () => caretAt(editor, 'bold words', 2)],
    ['typing in bold', () => typed(editor, 'xy')],
    ['into the slanted word', () => caretAt(editor, 'slanted', 2)],
    ['into code', () => caretAt(editor, 'code', 2)],
    ['into the link', () => caretAt(editor, 'a link', 2)],
    ['undo', () => editor.commands.undo()],
    ['into the list', () => caretAt(editor, 'second item', 3)],
    ['undo again', () => editor.commands.undo()],
    ['redo', () => editor.commands.redo()],
    ['into the quote', () => caretAt(editor, 'quoted line', 3)],
    ['into the code block', () => caretAt(editor, 'const x', 3)],
    ['typing in the code block', () => typed(editor, 'q')],
    ['back to plain text', () => caretAt(editor, 'words then', 2)],
  ];
  for (const [name, step] of steps) {
    step();
    expect({ step: name, ...(await shown(bar)) }).toEqual({ step: name, ...expected(editor) });
  }
});

test("the history's own counts answer as the undo and redo commands would", () => {
  const { rich } = mountRichEditor('One paragraph.\n');
  const editor = rich.editor;
  const check = () => {
    expect(historyEmpty(editor, 'undo')).toBe(!editor.can().undo());
    expect(historyEmpty(editor, 'redo')).toBe(!editor.can().redo());
  };
  check();
  caretAt(editor, 'paragraph', 2);
  for (const step of [
    () => typed(editor, 'ab'),
    () => editor.commands.undo(),
    () => editor.commands.redo(),
    () => editor.commands.undo(),
    () => typed(editor, 'c'),
  ]) {
    step();
    check();
  }
  expect(historyEmpty(editor, 'undo')).toBe(false);
});
