// Edits made while a long note is still coming in: the written note must be what a whole load
// and the same edits give, every block the edits did not touch kept byte for byte.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { TextSelection } from '@tiptap/pm/state';
import { NoteSearch } from '../tools/noteSearch';
import { SourceController } from '../source/controller';
import { rewriteRichDraft } from '../tools/relocation';
import { LARGE_DOCUMENT } from './richEditor';
import {
  closeOpened,
  describeEditsWhileLoading,
  fixtureBody,
  loaded,
  mount,
  open,
} from './progressiveLoadCases';

afterEach(closeOpened);

describeEditsWhileLoading('the realistic notes', fixtureBody);

describe('what cannot wait for the rest of a long note', () => {
  const body = fixtureBody();

  test.each([
    ['a key in the last block put in', { key: 'Delete' }, 'last'],
    ['select all', { key: 'a', ctrlKey: true }, 'first'],
    ['going to the end', { key: 'End', ctrlKey: true }, 'first'],
  ] as const)('%s finishes the load first', (_name, init, where) => {
    const { rich, element } = open(body);
    const { state } = rich.editor;
    const pos =
      where === 'last' ? TextSelection.atEnd(state.doc) : TextSelection.atStart(state.doc);
    rich.editor.view.dispatch(state.tr.setSelection(pos));
    expect(rich.loading).toBe(true);
    element.dispatchEvent(new KeyboardEvent('keydown', { ...init, bubbles: true }));
    expect(rich.loading).toBe(false);
    expect(rich.markdown('')).toBe(body);
  });

  test('a plain key in a loaded block does not wait for the rest', () => {
    const { rich, element } = open(body);
    rich.editor.view.dispatch(
      rich.editor.state.tr.setSelection(TextSelection.atStart(rich.editor.state.doc)),
    );
    element.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
    element.dispatchEvent(
      new InputEvent('beforeinput', { inputType: 'insertText', data: 'a', bubbles: true }),
    );
    expect(rich.loading).toBe(true);
  });

  // WebKit anchors no scrolling, so the view measures the page around each update to keep
  // the scroll offset; for every slice that lays out the whole note loaded so far.
  test('putting in a slice does not measure the page, an update elsewhere still does', async () => {
    const { rich } = mount();
    const { view } = rich.editor;
    // The page's style, without the property WebKit lacks.
    const style = {};
    Object.defineProperty(view.dom, 'style', { value: style, configurable: true });
    const measure = vi.spyOn(view.dom, 'getBoundingClientRect');
    rich.load(body, {}, (src) => src);
    expect(rich.loading).toBe(true);
    measure.mockClear();
    await loaded(rich);
    expect(measure).not.toHaveBeenCalled();
    expect(style).not.toHaveProperty('overflowAnchor');
    view.dispatch(view.state.tr.insertText('x', TextSelection.atStart(view.state.doc).from));
    expect(measure).toHaveBeenCalled();
  });

  // The link extension's autolink reads a change spanning several text blocks as typing that
  // ended in the first one; a slice is no typing, and a bare address is the note's text.
  test('a bare web address at the start of a slice stays text', async () => {
    const lines: string[] = [];
    for (let i = 0; lines.join('\n\n').length <= LARGE_DOCUMENT * 1.2; i++)
      lines.push(`Paragraph ${i} of the list of sources points at https://example.com/page/${i}`);
    const body = lines.join('\n\n') + '\n';
    const { rich } = open(body);
    expect(rich.loading).toBe(true);
    await loaded(rich);
    const linked: number[] = [];
    rich.editor.state.doc.forEach((node, _offset, index) => {
      node.descendants((child) => {
        if (child.marks.some((mark) => mark.type.name === 'link')) linked.push(index);
      });
    });
    expect(linked).toEqual([]);
    const { state } = rich.editor;
    rich.editor.view.dispatch(state.tr.insertText('x', TextSelection.atStart(state.doc).from));
    expect(rich.markdown('')).toBe('x' + body);
  });

  test('a command reaching the last block put in is refused while loading', async () => {
    const { rich, events } = open(body);
    const before = rich.editor.state.doc;
    const end = before.content.size;
    rich.editor.view.dispatch(
      rich.editor.state.tr.insert(end, before.type.schema.nodes.paragraph!.create()),
    );
    rich.editor.view.dispatch(rich.editor.state.tr.insertText('x', end - 2));
    expect(rich.editor.state.doc.eq(before)).toBe(true);
    expect(events.onUserChange).not.toHaveBeenCalled();
    await loaded(rich);
    expect(rich.markdown('')).toBe(body);
  });
});

test('replace all in a note still loading reaches the part still to come', () => {
  const body =
    Array.from({ length: 3000 }, (_, i) => `Paragraph ${i} says hello to the reader.`).join(
      '\n\n',
    ) + '\n';
  const { rich } = open(body);
  expect(rich.loading).toBe(true);
  const search = new NoteSearch({
    rich: () => rich.editor,
    source: new SourceController(() => undefined),
    sourceMode: () => false,
    canReplace: () => true,
  });
  search.open = true;
  search.query = 'hello';
  search.reset();
  expect(search.replaceAll('bye')).toBe(3000);
  expect(rich.markdown('')).toBe(body.replaceAll('hello', 'bye'));
});

test('a rename while a long note comes in rewrites its links also in the blocks still to come', () => {
  const link = 'Ask [the plan](Plan.md) first.';
  const body = `${link}\n\n${fixtureBody()}\n${link}\n`;
  const { rich } = open(body);
  expect(rich.loading).toBe(true);
  const rename = {
    old_ref: 'Plan',
    new_ref: 'Roadmap',
    old_title: 'Plan',
    new_title: 'Roadmap',
    title_rules: true,
    file_rules: true,
  };
  expect(rewriteRichDraft(rich, [rename], '', false)).not.toBeNull();
  const written = rich.markdown('');
  expect(written).not.toContain('(Plan.md)');
  expect(written.split('(Roadmap.md)').length - 1).toBe(2);
}, 120_000);
