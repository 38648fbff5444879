import { expect, test, vi } from 'vitest';
import { TextSelection } from '@tiptap/pm/state';
import { RichEditor } from './richEditor';

function editorWith(body: string) {
  const element = document.createElement('div');
  document.body.append(element);
  const events = { onUserChange: vi.fn(), onLoaded: vi.fn() };
  const rich = new RichEditor(element, { wikiLinks: false, editable: true }, events);
  rich.load(body, {}, (src) => src);
  return { rich, events };
}

test('moving the caret, which lets the editor add its trailing paragraph, is no edit', () => {
  const { rich, events } = editorWith('text\n\n- one\n- two\n');
  const { state } = rich.editor;
  rich.editor.view.dispatch(state.tr.setSelection(TextSelection.atEnd(state.doc)));
  expect(rich.editor.state.doc.lastChild?.type.name).toBe('paragraph');
  expect(events.onUserChange).not.toHaveBeenCalled();
  expect(rich.markdown('')).toBe('text\n\n- one\n- two\n');
});

test('typing is an edit', () => {
  const { rich, events } = editorWith('text\n');
  rich.editor.commands.insertContentAt(1, 'more ');
  expect(events.onUserChange).toHaveBeenCalledTimes(1);
  expect(rich.markdown('')).toBe('more text\n');
});

test('a note over 100,000 characters loads in slices and refuses edits until done', async () => {
  const body = Array.from(
    { length: 3000 },
    (_, i) => `Paragraph number ${i} with some words in it.`,
  ).join('\n\n');
  expect(body.length).toBeGreaterThan(100_000);
  const { rich, events } = editorWith(body);
  expect(rich.loading).toBe(true);
  expect(rich.editor.state.doc.childCount).toBe(40);
  rich.editor.commands.insertContentAt(1, 'x');
  expect(rich.editor.state.doc.firstChild?.textContent).toBe(
    'Paragraph number 0 with some words in it.',
  );
  await vi.waitFor(() => expect(rich.loading).toBe(false), { timeout: 20_000 });
  expect(rich.editor.state.doc.childCount).toBe(3000);
  expect(events.onLoaded).toHaveBeenCalled();
  expect(events.onUserChange).not.toHaveBeenCalled();
  expect(rich.markdown('')).toBe(body);
}, 30_000);

test('a key press finishes a progressive load at once', () => {
  const body = Array.from(
    { length: 3000 },
    (_, i) => `Paragraph ${i} with some more words in it, long enough.`,
  ).join('\n\n');
  const element = document.createElement('div');
  document.body.append(element);
  const rich = new RichEditor(
    element,
    { wikiLinks: false, editable: true },
    { onUserChange() {}, onLoaded() {} },
  );
  rich.load(body, {}, (src) => src);
  expect(rich.loading).toBe(true);
  element.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
  expect(rich.loading).toBe(false);
  expect(rich.editor.state.doc.childCount).toBe(3000);
});
