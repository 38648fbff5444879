// The caret put back after the open note is loaded again (a rename, a move, an outside change):
// the body keeps the focus throughout, so a key typed at that moment still reaches the note.
import { afterEach, expect, test } from 'vitest';
import { Editor } from '@tiptap/core';
import { schemaExtensions } from '../model/extensions';
import { renderNoteHtml } from '../markdown/renderNoteHtml';
import type { SourceController } from '../source/controller';
import { CaretMemory } from './caretMemory';
import type { RichEditor } from './richEditor';

const editors: Editor[] = [];

afterEach(() => {
  for (const editor of editors.splice(0)) editor.destroy();
  document.body.innerHTML = '';
});

function focusedEditor(markdown: string): Editor {
  const element = document.createElement('div');
  document.body.append(element);
  const editor = new Editor({
    element,
    extensions: schemaExtensions(false),
    content: renderNoteHtml(markdown),
  });
  editors.push(editor);
  editor.view.focus();
  return editor;
}

function memoryFor(editor: Editor): CaretMemory {
  return new CaretMemory({
    sourceMode: () => false,
    source: {} as SourceController,
    rich: () => ({ editor }) as unknown as RichEditor,
    loadCount: () => 1,
    canRestore: () => true,
  });
}

test('the body has the focus again as soon as the caret is put back, not a frame later', () => {
  const editor = focusedEditor('# Groceries\n\nMilk and eggs\n');
  expect(editor.view.hasFocus()).toBe(true);
  const away: string[] = [];
  editor.view.dom.addEventListener('focusout', () => away.push('out'));
  editor.view.dom.addEventListener('focusin', () => away.push('in'));

  // The start of the paragraph after the heading.
  const start = editor.state.doc.firstChild!.nodeSize + 1;
  memoryFor(editor).restore({ anchor: start, head: start });

  // A key event is a task of its own: it can only come after restore() returned.
  expect(document.activeElement).toBe(editor.view.dom);
  expect(editor.view.hasFocus()).toBe(true);
  expect(away.at(-1) ?? 'in').toBe('in');
  expect(editor.state.selection.from).toBe(start);
  editor.commands.insertContent('x');
  expect(editor.getText()).toContain('xMilk');
});

test('a caret past the end of a shorter reloaded note goes to its end', () => {
  const editor = focusedEditor('Short\n');
  memoryFor(editor).restore({ anchor: 400, head: 400 });
  expect(editor.state.selection.$from.parentOffset).toBe('Short'.length);
  expect(editor.view.hasFocus()).toBe(true);
});
