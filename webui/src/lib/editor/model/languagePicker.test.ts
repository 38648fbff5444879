import { afterEach, beforeAll, expect, test } from 'vitest';
import { EditorState } from '@tiptap/pm/state';
import type { RichEditor } from '../pane/richEditor';
import { mountRichEditor, unmountRichEditors } from '../testing/richEditors';
import { highlighter } from './highlighter';
import { loadDocument } from './loadDocument';

beforeAll(async () => {
  await highlighter.load();
});
afterEach(unmountRichEditors);

const editorWith = (body: string): RichEditor => mountRichEditor(body).rich;

// A click in the block's top-right corner, where the picker opens.
function openPicker(rich: RichEditor): HTMLElement | null {
  const pre = rich.editor.view.dom.querySelector('pre')!;
  pre.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, clientX: 0, clientY: 0 }));
  return document.querySelector<HTMLElement>('.code-language-picker');
}

function pick(name: string): void {
  const item = [...document.querySelectorAll('.code-language-picker li')].find(
    (li) => li.textContent === name,
  )!;
  item.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
}

const NOTE_A = '```js\nlet a = 1;\n```\n';
const NOTE_B = '```sql\nSELECT 1;\n```\n';

test('choosing a language sets it on the block the picker opened on', () => {
  const rich = editorWith(NOTE_A);
  expect(openPicker(rich)).not.toBeNull();
  pick('python');
  expect(rich.markdown(NOTE_A)).toBe('```python\nlet a = 1;\n```\n');
});

test('loading another note closes the picker', () => {
  const rich = editorWith(NOTE_A);
  expect(openPicker(rich)).not.toBeNull();
  rich.load(NOTE_B, {}, (src) => src);
  expect(document.querySelector('.code-language-picker')).toBeNull();
});

test('a picker left open over another document changes nothing in it', () => {
  const rich = editorWith(NOTE_A);
  expect(openPicker(rich)).not.toBeNull();
  const other = loadDocument(rich.editor.schema, NOTE_B, {}).doc;
  rich.editor.view.updateState(
    EditorState.create({ doc: other, plugins: rich.editor.state.plugins }),
  );
  pick('python');
  expect(rich.editor.state.doc.firstChild!.attrs.language).toBe('sql');
});
