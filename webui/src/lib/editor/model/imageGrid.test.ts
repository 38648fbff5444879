import { afterEach, describe, expect, test } from 'vitest';
import { Editor } from '@tiptap/core';
import { renderNoteHtml } from '../markdown/renderNoteHtml';
import { serializeNote } from '../markdown/writer';
import { schemaExtensions } from './extensions';
import { gridDropIndex, nextColumns, type CellBox } from './imageGrid';

// Two columns of 100 px cells with 10 px gaps: a b / c.
const cells: CellBox[] = [
  { left: 0, top: 0, width: 100, height: 100 },
  { left: 110, top: 0, width: 100, height: 100 },
  { left: 0, top: 110, width: 100, height: 100 },
];

describe('drop index among the cells', () => {
  test.each([
    ['above the first middle', 10, 10, 0],
    ['left half of the first, below its middle', 20, 90, 0],
    ['right half of the first goes before the second', 60, 60, 1],
    ['right half of the second goes before the next row', 160, 60, 2],
    ['in the gap just under the first row, left side', 20, 103, 0],
    ['left half of the last cell', 20, 200, 2],
    ['right half of the last cell goes after it', 60, 200, 3],
    ['below everything', 20, 400, 3],
  ])('%s', (_name, x, y, expected) => {
    expect(gridDropIndex(cells, x, y)).toBe(expected);
  });

  test('an empty grid takes the drop first', () => {
    expect(gridDropIndex([], 5, 5)).toBe(0);
  });
});

test.each([
  [2, 3],
  [3, 4],
  [4, 2],
  ['9', 2],
  [null, 3],
])('columns after %s cycle to %s', (cols, expected) => {
  expect(nextColumns(cols)).toBe(expected);
});

describe('the grid header', () => {
  const editors: Editor[] = [];
  afterEach(() => {
    for (const editor of editors.splice(0)) editor.destroy();
    document.body.innerHTML = '';
  });

  function editorFor(markdown: string, editable = true): Editor {
    const element = document.createElement('div');
    document.body.append(element);
    const editor = new Editor({
      element,
      editable,
      extensions: schemaExtensions(false),
      content: renderNoteHtml(markdown),
    });
    editors.push(editor);
    return editor;
  }

  const NOTE = 'Before\n\n:::img-grid\n![a](a.png)\n![b](b.png)\n:::\n';
  const header = (editor: Editor, name: string) =>
    editor.view.dom.querySelector<HTMLButtonElement>(`.img-grid-header .img-grid-${name}`)!;

  test('shows the columns, the layout and ungroup with their titles', () => {
    const editor = editorFor(NOTE);
    const buttons = [...editor.view.dom.querySelectorAll('.img-grid-header button')];
    expect(buttons.map((b) => [b.textContent, b.getAttribute('title')])).toEqual([
      ['2 col', 'Cycle columns (2-4)'],
      ['grid', 'Toggle grid / masonry'],
      ['ungroup', 'Ungroup back to single images'],
    ]);
  });

  test('cycles columns and toggles the layout into the saved header', () => {
    const editor = editorFor(NOTE);
    header(editor, 'cols').click();
    header(editor, 'layout').click();
    const grid = editor.view.dom.querySelector('.img-grid')!;
    expect(grid.getAttribute('data-cols')).toBe('3');
    expect(grid.getAttribute('data-layout')).toBe('masonry');
    expect(header(editor, 'cols').textContent).toBe('3 col');
    expect(header(editor, 'layout').textContent).toBe('masonry');
    expect(serializeNote(editor.state.doc)).toContain(
      ':::img-grid cols=3 masonry\n![a](a.png)\n![b](b.png)\n:::',
    );
    header(editor, 'cols').click();
    header(editor, 'cols').click();
    header(editor, 'layout').click();
    expect(editor.state.doc.child(1).attrs).toMatchObject({ cols: 2, layout: 'grid' });
    expect(serializeNote(editor.state.doc)).toContain(':::img-grid\n![a]');
  });

  test('ungroup turns the grid back into single images', () => {
    const editor = editorFor(NOTE);
    header(editor, 'ungroup').click();
    expect(editor.view.dom.querySelector('.img-grid')).toBeNull();
    expect(serializeNote(editor.state.doc)).toBe('Before\n\n![a](a.png)\n\n![b](b.png)\n');
  });

  test('a read-only grid does not change', () => {
    const editor = editorFor(NOTE, false);
    header(editor, 'cols').click();
    header(editor, 'ungroup').click();
    expect(editor.state.doc.child(1).attrs).toMatchObject({ cols: 2, layout: 'grid' });
  });

  /** Lays the images of every grid out as the cells of the drop-index table. */
  function layOut(editor: Editor) {
    for (const grid of editor.view.dom.querySelectorAll('.img-grid-items')) {
      grid.querySelectorAll('img.editor-image').forEach((image, i) => {
        const box = cells[i % cells.length]!;
        image.getBoundingClientRect = () =>
          ({ ...box, right: box.left + box.width, bottom: box.top + box.height }) as DOMRect;
      });
    }
  }
  const drag = (type: string, target: Element, x = 0, y = 0) =>
    target.dispatchEvent(
      new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y }),
    );
  const sources = (editor: Editor) =>
    [...editor.view.dom.querySelectorAll('.img-grid')].map((grid) =>
      [...grid.querySelectorAll('img.editor-image')].map((i) => i.getAttribute('alt')).join(''),
    );

  test('dragging inside a grid marks the drop index and a drop reorders', () => {
    const editor = editorFor(':::img-grid\n![a](a.png)\n![b](b.png)\n![c](c.png)\n:::\n');
    layOut(editor);
    const grid = editor.view.dom.querySelector('.img-grid')!;
    drag('dragstart', grid.querySelector('img[alt="a"]')!);
    drag('dragover', grid.querySelector('img[alt="b"]')!, 160, 60);
    expect(grid.classList.contains('img-grid-dropping')).toBe(true);
    expect(grid.getAttribute('data-drop-index')).toBe('2');
    drag('drop', grid.querySelector('img[alt="b"]')!, 160, 60);
    expect(sources(editor)).toEqual(['bac']);
    expect(editor.view.dom.querySelector('.img-grid-dropping')).toBeNull();
  });

  test('a drop into another grid moves the image there', () => {
    const editor = editorFor(
      ':::img-grid\n![a](a.png)\n![b](b.png)\n:::\n\nx\n\n:::img-grid\n![c](c.png)\n![d](d.png)\n:::\n',
    );
    layOut(editor);
    const [first, second] = editor.view.dom.querySelectorAll('.img-grid');
    drag('dragstart', first!.querySelector('img[alt="b"]')!);
    drag('drop', second!.querySelector('img[alt="c"]')!, 20, 10);
    expect(sources(editor)).toEqual(['a', 'bcd']);
  });

  test('a drag that did not start on a grid image is left to the editor', () => {
    const editor = editorFor(NOTE);
    layOut(editor);
    const grid = editor.view.dom.querySelector('.img-grid')!;
    drag('dragover', grid.querySelector('img[alt="b"]')!, 10, 10);
    expect(grid.classList.contains('img-grid-dropping')).toBe(false);
    drag('drop', grid.querySelector('img[alt="b"]')!, 10, 10);
    expect(sources(editor)).toEqual(['ab']);
  });
});
