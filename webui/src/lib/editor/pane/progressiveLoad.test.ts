// Edits made while a long note is still coming in: the written note must be what a whole load
// and the same edits give, every block the edits did not touch kept byte for byte.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { TextSelection, type Transaction } from '@tiptap/pm/state';
import type { Node as PMNode } from '@tiptap/pm/model';
import { LARGE_DOCUMENT, MAX_SLICE, RichEditor } from './richEditor';
import { PROGRESSIVE_LOAD_META } from '../model/extensions';
import { bigNote } from '../../../../../tests/bench/bignote/bigNote.mjs';
import { NoteSearch } from '../tools/noteSearch';
import { SourceController } from '../source/controller';
import { rewriteRichDraft } from '../tools/relocation';

const files = import.meta.glob<string>('../markdown/testdata/notes/*.md', {
  query: '?raw',
  import: 'default',
  eager: true,
});

// The realistic notes one after another until the body is long enough to load in slices.
function fixtureBody(): string {
  const notes = Object.values(files).map((text) => text.replace(/^---\n[\s\S]*?\n---\n+/, ''));
  const parts: string[] = [];
  let length = 0;
  for (let i = 0; length <= LARGE_DOCUMENT * 1.2; i++) {
    const note = notes[i % notes.length]!.trimEnd();
    parts.push(note);
    length += note.length + 2;
  }
  return parts.join('\n\n') + '\n';
}

const made: RichEditor[] = [];
afterEach(() => {
  for (const rich of made.splice(0)) rich.destroy();
  document.body.replaceChildren();
});

function open(body: string, events = { onUserChange: vi.fn(), onLoaded: vi.fn() }) {
  const element = document.createElement('div');
  document.body.append(element);
  const rich = new RichEditor(element, { wikiLinks: false, editable: true }, events);
  made.push(rich);
  rich.load(body, {}, (src) => src);
  return { rich, element, events };
}

async function loaded(rich: RichEditor): Promise<void> {
  await vi.waitFor(() => expect(rich.loading).toBe(false), { timeout: 60_000, interval: 20 });
}

// The position just inside the first text block of top-level node `index`.
function textStart(doc: PMNode, index: number): number | null {
  let at = 0;
  for (let i = 0; i < index; i++) at += doc.child(i).nodeSize;
  let found: number | null = null;
  doc.child(index).descendants((node, pos) => {
    if (found !== null) return false;
    if (node.isTextblock && !node.type.spec.code && node.content.size > 1) found = at + 1 + pos + 1;
    return found === null;
  });
  return found;
}

type Edit = (tr: Transaction, at: number) => Transaction;
const EDITS: [string, Edit][] = [
  ['typing', (tr, at) => tr.insertText('zq ', at)],
  ['deleting a character', (tr, at) => tr.delete(at, at + 1)],
  ['splitting the block', (tr, at) => tr.split(at + 1)],
];

// Indices of text-bearing top-level nodes among the first `count`, the last one left out.
function targets(doc: PMNode, count: number): number[] {
  const picked: number[] = [];
  for (let i = 0; i < Math.min(count, doc.childCount) - 1; i++) {
    if (textStart(doc, i) !== null) picked.push(i);
  }
  return [picked[0]!, picked[Math.floor(picked.length / 2)]!, picked[picked.length - 1]!];
}

function applyEdits(rich: RichEditor, plan: [number, Edit][]): void {
  for (const [index, edit] of plan) {
    const { state } = rich.editor;
    rich.editor.view.dispatch(edit(state.tr, textStart(state.doc, index)!));
  }
}

// The pieces of the body outside the edited blocks each come out unchanged and in order.
function expectUntouchedKept(body: string, written: string, edited: [number, number][]): void {
  const ranges = [...edited].sort((a, b) => a[0] - b[0]);
  const pieces: string[] = [];
  let from = 0;
  for (const [start, end] of ranges) {
    pieces.push(body.slice(from, start));
    from = Math.max(from, end);
  }
  pieces.push(body.slice(from));
  expect(written.startsWith(pieces[0]!)).toBe(true);
  expect(written.endsWith(pieces[pieces.length - 1]!)).toBe(true);
  let at = 0;
  for (const piece of pieces) {
    const found = written.indexOf(piece, at);
    expect(found).toBeGreaterThanOrEqual(0);
    at = found + piece.length;
  }
}

function sourceRange(rich: RichEditor, index: number): [number, number] {
  const node = rich.editor.state.doc.child(index);
  const source = (
    rich as unknown as { writer: { sources: WeakMap<PMNode, { from: number; text: string }> } }
  ).writer.sources.get(node)!;
  return [source.from, source.from + source.text.length];
}

const BODIES: [string, () => string][] = [
  ['the realistic notes', fixtureBody],
  ['a generated 1 MB note', () => bigNote(1_000_000)],
];

describe.each(BODIES)('edits while %s is still loading', (_name, make) => {
  const body = make();

  test.each(EDITS)(
    '%s in three loaded blocks is written as after a whole load',
    async (_e, edit) => {
      const eager = open(body);
      await loaded(eager.rich);
      const early = open(body);
      expect(early.rich.loading).toBe(true);
      const plan = targets(early.rich.editor.state.doc, early.rich.editor.state.doc.childCount).map(
        (index): [number, Edit] => [index, edit],
      );
      const ranges = plan.map(([index]) => sourceRange(early.rich, index));
      applyEdits(early.rich, plan);
      // Taken while the rest was still to come, and counted as the user's edit.
      expect(early.rich.loading).toBe(true);
      expect(early.events.onUserChange).toHaveBeenCalledTimes(plan.length);
      applyEdits(eager.rich, plan);
      await loaded(early.rich);
      const written = early.rich.markdown('');
      expect(written).not.toBe(body);
      expect(written).toBe(eager.rich.markdown(''));
      expectUntouchedKept(body, written, ranges);
    },
    120_000,
  );

  test('an edit between two slices lands where it was made', async () => {
    const eager = open(body);
    await loaded(eager.rich);
    const early = open(body);
    const first = early.rich.editor.state.doc.childCount;
    await vi.waitFor(() => expect(early.rich.editor.state.doc.childCount).toBeGreaterThan(first), {
      interval: 1,
    });
    const count = early.rich.editor.state.doc.childCount;
    const index = targets(early.rich.editor.state.doc, count)[2]!;
    applyEdits(early.rich, [[index, EDITS[0]![1]]]);
    applyEdits(eager.rich, [[index, EDITS[0]![1]]]);
    await loaded(early.rich);
    expect(early.rich.markdown('')).toBe(eager.rich.markdown(''));
  }, 120_000);

  test('a note loaded in slices ends as a whole load: document, view, text', async () => {
    const eager = open(body);
    await loaded(eager.rich);
    const early = open(body);
    expect(early.rich.loading).toBe(true);
    await loaded(early.rich);
    // Each editor has its own schema: the documents compare by their content.
    expect(early.rich.editor.state.doc.toJSON()).toEqual(eager.rich.editor.state.doc.toJSON());
    expect(early.element.innerHTML).toBe(eager.element.innerHTML);
    expect(early.rich.plainText()).toBe(eager.rich.plainText());
    expect(early.rich.markdown('')).toBe(body);
  }, 120_000);
});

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

// A slice is put in and drawn in one go, so a key pressed meanwhile waits for all of it.
test('a 1 MB note comes in slices of bounded size', async () => {
  const body = bigNote(1_000_000);
  const element = document.createElement('div');
  document.body.append(element);
  const rich = new RichEditor(
    element,
    { wikiLinks: false, editable: true },
    {
      onUserChange: vi.fn(),
      onLoaded: vi.fn(),
    },
  );
  made.push(rich);
  const added: number[] = [];
  rich.editor.on('transaction', ({ transaction }) => {
    if (transaction.getMeta(PROGRESSIVE_LOAD_META))
      added.push(transaction.doc.childCount - transaction.before.childCount);
  });
  rich.load(body, {}, (src) => src);
  await loaded(rich);
  expect(added.length).toBeGreaterThan(1);
  expect(Math.max(...added)).toBeLessThanOrEqual(MAX_SLICE);
  expect(rich.markdown('')).toBe(body);
}, 120_000);
