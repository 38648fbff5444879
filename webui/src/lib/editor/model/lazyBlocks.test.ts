// A long note's blocks put in by its load slices start as boxes: the document and the written
// note stay whole, and whatever needs a block's real view (the selection, a find match, a
// reveal, printing) draws it first.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { Selection, TextSelection } from '@tiptap/pm/state';
import type { Node as PMNode } from '@tiptap/pm/model';
import type { DecorationSet } from '@tiptap/pm/view';
import { closeOpened, loaded, open } from '../pane/progressiveLoadCases';
import type { RichEditor } from '../pane/richEditor';
import { scrollWithin, setRichReveal } from '../tools/revealMarks';
import { NoteSearch } from '../tools/noteSearch';
import { SourceController } from '../source/controller';
import { blocksWithin, LAID_OUT_CLASS, LAZY_BLOCK_CLASS, showBlocks } from './lazyBlocks';
import { RUN_BREAK_CLASS } from './runBreaks';

afterEach(closeOpened);

const table = (i: number) =>
  `| Item ${i} | Owner |\n| --- | --- |\n| cell-${i} | ann |\n| second | bob |\n`;
const BODY =
  Array.from(
    { length: 1400 },
    (_, i) =>
      `Paragraph ${i} with enough words to make the note long.\n\n${table(i)}\n- item ${i}\n`,
  ).join('\n') + '\nThe end.\n';

function blocks(doc: PMNode, type = 'table'): number[] {
  const found: number[] = [];
  doc.forEach((node, pos) => {
    if (node.type.name === type) found.push(pos);
  });
  return found;
}
const tables = (doc: PMNode) => blocks(doc);

// The view of the top-level block at `pos`: 'box', or the real block's text.
function drawn(rich: RichEditor, pos: number): string {
  const dom = rich.editor.view.nodeDOM(pos) as HTMLElement;
  if (dom.classList.contains(LAZY_BLOCK_CLASS)) return 'box';
  const tag = { table: 'table', paragraph: 'p', bulletList: 'ul' }[
    rich.editor.state.doc.nodeAt(pos)!.type.name
  ];
  return tag && (dom.localName === tag || dom.querySelector(tag))
    ? (dom.textContent ?? '')
    : 'neither';
}

async function openLoaded() {
  const opened = open(BODY);
  await loaded(opened.rich);
  return opened;
}

describe('tables of a long note', () => {
  test('start as boxes after the first slice, the document and the note staying whole', async () => {
    const { rich, element } = await openLoaded();
    const at = tables(rich.editor.state.doc);
    expect(at).toHaveLength(1400);
    expect(drawn(rich, at[0]!)).toBe('Item 0Ownercell-0annsecondbob');
    const boxes = at.filter((pos) => drawn(rich, pos) === 'box').length;
    expect(boxes).toBeGreaterThan(1300);
    expect(element.querySelectorAll('table').length + boxes).toBe(1400);
    expect(element.querySelectorAll(`.${LAZY_BLOCK_CLASS}`).length).toBeGreaterThan(3 * 1300);
    expect(rich.plainText()).toContain('cell-1399');
    expect(rich.markdown('')).toBe(BODY);
  }, 120_000);

  // Each way in draws the last table, which the slices left as a box.
  test.each([
    [
      'the caret put in a cell',
      (rich: RichEditor, pos: number) => {
        const { state } = rich.editor;
        rich.editor.view.dispatch(state.tr.setSelection(TextSelection.create(state.doc, pos + 4)));
      },
    ],
    [
      'a reveal of a passage in it',
      (rich: RichEditor, pos: number) =>
        setRichReveal(rich.editor, { inline: { from: pos + 4, to: pos + 8 } }),
    ],
    [
      'a reveal of the table as a node',
      (rich: RichEditor, pos: number) =>
        setRichReveal(rich.editor, {
          node: { from: pos, to: pos + rich.editor.state.doc.nodeAt(pos)!.nodeSize },
        }),
    ],
    [
      "find's current match in it",
      (rich: RichEditor) => {
        const search = new NoteSearch({
          rich: () => rich.editor,
          source: new SourceController(() => undefined),
          sourceMode: () => false,
          canReplace: () => true,
        });
        search.open = true;
        search.query = 'cell-1399';
        search.reset();
        search.flush();
      },
    ],
    ['being asked for', (rich: RichEditor, pos: number) => showBlocks(rich.editor.view, [pos + 4])],
    ['printing', () => window.dispatchEvent(new Event('beforeprint'))],
  ])(
    '%s draws it for real',
    async (_name, reach) => {
      const { rich } = await openLoaded();
      const last = tables(rich.editor.state.doc).at(-1)!;
      expect(drawn(rich, last)).toBe('box');
      reach(rich, last);
      expect(drawn(rich, last)).toBe('Item 1399Ownercell-1399annsecondbob');
      expect(rich.markdown('')).toBe(BODY);
    },
    120_000,
  );

  test('the caret put in a paragraph or a list far down draws it', async () => {
    const { rich } = await openLoaded();
    for (const [type, text] of [
      ['paragraph', 'Paragraph 1399 with enough words to make the note long.'],
      ['bulletList', 'item 1399'],
    ] as const) {
      // The last of its type but the closing line.
      const last = blocks(rich.editor.state.doc, type).at(type === 'paragraph' ? -2 : -1)!;
      expect(drawn(rich, last)).toBe('box');
      const { state } = rich.editor;
      rich.editor.view.dispatch(
        state.tr.setSelection(TextSelection.near(state.doc.resolve(last + 1))),
      );
      expect(drawn(rich, last)).toBe(text);
    }
    expect(rich.markdown('')).toBe(BODY);
  }, 120_000);

  test('the blocks the selection ends in are laid out for real, and only while it is there', async () => {
    const { rich } = await openLoaded();
    const view = rich.editor.view;
    const laidOut = () =>
      [...view.dom.children].filter((el) => el.classList.contains(LAID_OUT_CLASS)).length;
    const at = (pos: number) => view.nodeDOM(view.state.doc.resolve(pos).before(1)) as Element;
    const select = (selection: Selection) => view.dispatch(view.state.tr.setSelection(selection));
    const { doc } = view.state;
    const end = Selection.atEnd(doc);
    select(end);
    expect(at(end.from).classList.contains(LAID_OUT_CLASS)).toBe(true);
    expect(laidOut()).toBe(1);
    const paragraph = blocks(doc, 'paragraph').at(-3)!;
    select(TextSelection.create(doc, paragraph + 2, end.from));
    expect(at(paragraph + 2).classList.contains(LAID_OUT_CLASS)).toBe(true);
    expect(at(end.from).classList.contains(LAID_OUT_CLASS)).toBe(true);
    expect(laidOut()).toBe(2);
    select(Selection.atStart(doc));
    expect(at(end.from).classList.contains(LAID_OUT_CLASS)).toBe(false);
    expect(at(1).classList.contains(LAID_OUT_CLASS)).toBe(true);
    expect(laidOut()).toBe(1);
    expect(rich.markdown('')).toBe(BODY);
  }, 120_000);

  test('printing draws every block', async () => {
    const { rich, element } = await openLoaded();
    window.dispatchEvent(new Event('beforeprint'));
    expect(element.querySelectorAll(`.${LAZY_BLOCK_CLASS}`)).toHaveLength(0);
    expect(element.querySelectorAll('table')).toHaveLength(1400);
    expect(element.querySelectorAll(':scope > .ProseMirror > ul')).toHaveLength(1400);
    expect(rich.markdown('')).toBe(BODY);
  }, 120_000);

  test('a change made by the program inside a box writes only that change', async () => {
    const { rich } = await openLoaded();
    const last = tables(rich.editor.state.doc).at(-1)!;
    const { state } = rich.editor;
    // Just after "Item " in the header cell.
    rich.editor.view.dispatch(state.tr.insertText('new ', last + 4 + 'Item '.length));
    expect(drawn(rich, last)).toBe('box');
    expect(rich.markdown('')).toBe(BODY.replace('| Item 1399 |', '| Item new 1399 |'));
    showBlocks(rich.editor.view, [last + 4]);
    expect(drawn(rich, last)).toBe('Item new 1399Ownercell-1399annsecondbob');
  }, 120_000);

  test('typing in a table drawn from a box is undone like any edit', async () => {
    const { rich } = await openLoaded();
    const last = tables(rich.editor.state.doc).at(-1)!;
    const { state } = rich.editor;
    const view = rich.editor.view;
    view.dispatch(state.tr.setSelection(TextSelection.create(state.doc, last + 4)));
    view.dispatch(view.state.tr.insertText('typed '));
    expect(drawn(rich, last)).toBe('typed Item 1399Ownercell-1399annsecondbob');
    expect(rich.markdown('')).toBe(BODY.replace('| Item 1399 |', '| typed Item 1399 |'));
    rich.editor.commands.undo();
    expect(rich.markdown('')).toBe(BODY);
    expect(drawn(rich, last)).toBe('Item 1399Ownercell-1399annsecondbob');
  }, 120_000);

  // Drawn after the scroll, they moved the block out of sight on a loaded machine.
  // Each transaction keeps the set of blocks drawn for the selection or makes a new one: either
  // way the set holds the blocks the selection touches, no more and no fewer.
  test('typing, moving and deleting far down keep drawn exactly the blocks the caret is in', async () => {
    const { rich } = await openLoaded();
    const view = rich.editor.view;
    const plugin = view.state.plugins.find((p) =>
      (p as unknown as { key: string }).key.startsWith('orvelleLazyBlocks$'),
    )!;
    const drawnFor = () =>
      (plugin.getState(view.state) as { set: DecorationSet }).set
        .find()
        .map((d) => [d.from, d.to])
        .sort((a, b) => a[0]! - b[0]!);
    // The top-level blocks the selection's ends are in.
    const around = () => {
      const { doc, selection } = view.state;
      const found: number[][] = [];
      for (const pos of [selection.from, selection.to]) {
        const $at = doc.resolve(pos);
        const from = $at.before(1);
        if (!found.some(([at]) => at === from)) found.push([from, from + $at.node(1).nodeSize]);
      }
      return found.sort((a, b) => a[0]! - b[0]!);
    };
    const last = tables(view.state.doc).at(-1)!;
    const paragraph = blocks(view.state.doc, 'paragraph').at(-3)!;
    const select = (from: number, to = from) =>
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, from, to)));
    const steps: [string, () => void][] = [
      [
        'caret in a cell',
        () =>
          view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, last + 4))),
      ],
      ['typing there', () => view.dispatch(view.state.tr.insertText('ab'))],
      ['typing again', () => view.dispatch(view.state.tr.insertText('c'))],
      [
        'caret in a paragraph before',
        () =>
          view.dispatch(
            view.state.tr.setSelection(TextSelection.create(view.state.doc, paragraph + 2)),
          ),
      ],
      [
        'deleting a character there',
        () => view.dispatch(view.state.tr.delete(paragraph + 2, paragraph + 3)),
      ],
      ['a selection over two blocks', () => select(paragraph + 2, last + 4)],
      ['the caret back in one of them', () => select(paragraph + 2)],
      ['the two blocks selected again', () => select(paragraph + 2, last + 4)],
      ['deleting them', () => view.dispatch(view.state.tr.deleteSelection())],
    ];
    for (const [name, step] of steps) {
      step();
      expect(drawnFor(), name).toEqual(around());
    }
    const saved = rich.markdown('');
    // Every byte before the first block edited and after the last one stays.
    expect(saved.startsWith(BODY.slice(0, BODY.indexOf('Paragraph 1398')))).toBe(true);
    expect(saved.endsWith(BODY.slice(BODY.indexOf('\n- item 1399')))).toBe(true);
  }, 120_000);

  test('a scroll to a block far down draws and lays out the blocks around it first, and only those', async () => {
    const { rich, element } = await openLoaded();
    const view = rich.editor.view;
    const target = tables(rich.editor.state.doc)[1000]!;
    showBlocks(view, [target + 4]);
    const dom = view.nodeDOM(target) as HTMLElement;
    const body = document.createElement('div');
    element.before(body);
    body.append(element);
    // Every block 100 px tall, the body too: the near margin and the screen make 16 on each side.
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockReturnValue({
      top: 0,
      bottom: 100,
      height: 100,
    } as DOMRect);
    scrollWithin(body, dom, 'center');
    const children = [...view.dom.children];
    const at = children.indexOf(view.nodeDOM(target) as HTMLElement);
    const boxed = (from: number, to: number) =>
      children.slice(from, to).filter((el) => el.classList.contains(LAZY_BLOCK_CLASS)).length;
    expect(boxed(at - 16, at + 17)).toBe(0);
    expect(boxed(at - 40, at - 20)).toBeGreaterThan(10);
    expect(boxed(at + 20, at + 40)).toBeGreaterThan(10);
    // The blocks there are laid out for real, the widgets between them aside (and the block
    // the caret is in, at the top).
    const caret = view.nodeDOM(view.state.selection.$from.before(1));
    const laidOut = children.filter((el) => el.classList.contains(LAID_OUT_CLASS) && el !== caret);
    const blocks = children
      .slice(at - 16, at + 17)
      .filter((el) => !el.classList.contains(RUN_BREAK_CLASS));
    expect(laidOut).toEqual(blocks);
    expect(rich.markdown('')).toBe(BODY);
    vi.restoreAllMocks();
  }, 120_000);
});

describe('the blocks near the screen', () => {
  // Blocks 100 px tall from 0, a run break of no height after the third, the last ones held
  // out of the layout.
  const stacked = (laidOut: number, held = 0) => {
    const edges: ([number, number] | null)[] = [];
    for (let i = 0, top = 0; i < laidOut; i++) {
      edges.push([top, top + 100]);
      top += 100;
      if (i === 2) edges.push([top, top]);
    }
    for (let i = 0; i < held; i++) edges.push(null);
    return edges;
  };
  test.each([
    ['a range in the middle', stacked(10), 250, 450, [2, 6]],
    ['a range inside one block', stacked(10), 301, 399, [4, 5]],
    ['a range above every block', stacked(10), -900, -1, [0, 0]],
    ['a range below every block', stacked(10), 1001, 2000, [11, 11]],
    ['a range over all', stacked(10), -1500, 2500, [0, 11]],
    ['blocks held back after the range', stacked(6, 20), 350, 5000, [4, 7]],
    ['every block held back', stacked(0, 20), -1500, 2500, [0, 0]],
    ['no block', [], 0, 100, [0, 0]],
  ])('%s', (_name, edges, top, bottom, expected) => {
    expect(blocksWithin(edges.length, (i) => edges[i] ?? null, top, bottom)).toEqual(expected);
  });

  test('a scroll of the body draws the boxes that come within its near margin, and only those', async () => {
    const { rich, element } = await openLoaded();
    const view = rich.editor.view;
    const body = document.createElement('div');
    body.style.overflowY = 'auto';
    element.before(body);
    body.append(element);
    // Every top-level block 100 px tall, the body 1,000 px, scrolled by `scrolled`.
    let scrolled = 0;
    const children = () => [...view.dom.children];
    const rect = (top: number, height: number) =>
      ({ top, bottom: top + height, height, left: 0, right: 600, width: 600 }) as DOMRect;
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (
      this: Element,
    ) {
      if (this === body) return rect(0, 1000);
      if (this === view.dom) return rect(-scrolled, children().length * 100);
      const at = children().indexOf(this);
      return rect(at * 100 - scrolled, at < 0 ? 0 : 100);
    });
    vi.spyOn(Element.prototype, 'getClientRects').mockImplementation(function (this: Element) {
      return [this.getBoundingClientRect()] as unknown as DOMRectList;
    });
    // Each child a box or not; the widgets between blocks are neither.
    const boxed = () =>
      children().map((el) =>
        el.classList.contains(RUN_BREAK_CLASS) ? null : el.classList.contains(LAZY_BLOCK_CLASS),
      );
    const stillBoxes = (from: number, to: number) =>
      boxed()
        .slice(from, to)
        .every((box) => box !== false);
    const before = boxed();
    // Far down the note, where the boxes still are: 15 blocks of margin on each side.
    const at = before.indexOf(true) + 2000;
    expect(stillBoxes(at - 40, at + 50)).toBe(true);
    scrolled = at * 100;
    body.dispatchEvent(new Event('scroll'));
    await vi.waitFor(() => expect(boxed()[at]).toBe(false), { timeout: 5000 });
    expect(boxed().slice(at - 14, at + 24)).not.toContain(true);
    expect(stillBoxes(at - 40, at - 16)).toBe(true);
    expect(stillBoxes(at + 26, at + 50)).toBe(true);
    expect(rich.markdown('')).toBe(BODY);
    vi.restoreAllMocks();
  }, 120_000);
});
