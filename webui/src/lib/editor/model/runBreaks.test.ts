import { afterEach, expect, test } from 'vitest';
import { TextSelection } from '@tiptap/pm/state';
import type { Editor } from '@tiptap/core';
import { RUN_BREAK_CLASS, RUN_BREAK_EVERY, runBreakPositions } from './runBreaks';
import { mountRichEditor, unmountRichEditors } from '../testing/richEditors';
import { LARGE_DOCUMENT } from '../pane/richEditor';

afterEach(unmountRichEditors);

const paragraphs = (count: number) =>
  Array.from({ length: count }, (_, i) => `Paragraph ${i} with enough words in it to be long.`);
const LONG = paragraphs(2500).join('\n\n');

function loaded(body: string): Editor {
  const { rich } = mountRichEditor(body);
  rich.finishLoad();
  return rich.editor;
}

// Every box stands between two top-level blocks, where the document's blocks put it.
function expectBoxesBetweenBlocks(editor: Editor, step: string): void {
  const dom = editor.view.dom;
  const boxes = [...dom.querySelectorAll(`.${RUN_BREAK_CLASS}`)];
  for (const box of boxes) expect(box.parentElement, step).toBe(dom);
  const blocks = [...dom.children].filter((el) => !el.classList.contains('ProseMirror-widget'));
  const before = boxes.map((box) => {
    let next = box.nextElementSibling;
    while (next?.classList.contains('ProseMirror-widget')) next = next.nextElementSibling;
    return blocks.indexOf(next!);
  });
  const wanted = runBreakPositions(editor.state.doc).map((pos) =>
    editor.state.doc.resolve(pos).index(0),
  );
  expect(before, step).toEqual(wanted);
}

test('a long note has a box before every few top-level blocks, a short one none', () => {
  expect(LONG.length).toBeGreaterThan(LARGE_DOCUMENT);
  const long = loaded(LONG);
  const count = long.view.dom.querySelectorAll(`.${RUN_BREAK_CLASS}`).length;
  expect(count).toBe(Math.floor((2500 - 1) / RUN_BREAK_EVERY));
  expectBoxesBetweenBlocks(long, 'load');
  const short = loaded(paragraphs(100).join('\n\n'));
  expect(short.view.dom.querySelectorAll(`.${RUN_BREAK_CLASS}`).length).toBe(0);
});

// Position of the start of the text of top-level block `index`.
const blockStart = (editor: Editor, index: number) => {
  let pos = 0;
  for (let i = 0; i < index; i++) pos += editor.state.doc.child(i).nodeSize;
  return pos + 1;
};

const EDITS: [string, (editor: Editor, at: number) => void][] = [
  [
    'typing at the start of the block after a box',
    (e, at) => {
      e.view.dispatch(e.state.tr.insertText('typed ', at));
    },
  ],
  [
    'joining the block after a box to the one before it',
    (e, at) => {
      e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, at)));
      e.commands.joinBackward();
    },
  ],
  [
    'splitting the block before a box',
    (e, at) => {
      e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, at - 5)));
      e.commands.splitBlock();
    },
  ],
  [
    'deleting across the box from one block into the next',
    (e, at) => {
      e.view.dispatch(e.state.tr.delete(at - 6, at + 4));
    },
  ],
  [
    'deleting a block before a box whole',
    (e, at) => {
      const before = e.state.doc.resolve(at - 2);
      e.view.dispatch(e.state.tr.delete(before.before(1), before.after(1)));
    },
  ],
];

test.each(EDITS)('after %s every box still stands between blocks', (step, edit) => {
  const editor = loaded(LONG);
  const at = blockStart(editor, RUN_BREAK_EVERY * 3);
  edit(editor, at);
  expectBoxesBetweenBlocks(editor, step);
  // Typing again where the edit left the caret stays in the document.
  const { from } = editor.state.selection;
  editor.view.dispatch(editor.state.tr.insertText('Z', from));
  expect(editor.state.doc.textBetween(from, from + 1)).toBe('Z');
  expectBoxesBetweenBlocks(editor, `${step}, then a key`);
});
