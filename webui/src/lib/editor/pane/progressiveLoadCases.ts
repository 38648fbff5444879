// What the tests of a note loading in slices share: opening editors, the edits, and the cases
// that must hold for every long body. The 1 MB cases sit in a file of their own so the two
// halves run side by side.
import { describe, expect, test, vi } from 'vitest';
import type { Transaction } from '@tiptap/pm/state';
import type { Node as PMNode } from '@tiptap/pm/model';
import { LARGE_DOCUMENT, RichEditor } from './richEditor';
import { colouringWaits } from '../model/codeHighlight';

const files = import.meta.glob<string>('../markdown/testdata/notes/*.md', {
  query: '?raw',
  import: 'default',
  eager: true,
});

// The realistic notes one after another until the body is long enough to load in slices.
export function fixtureBody(): string {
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

/** Has `rich` destroyed with the editors `open` made. */
export function track(rich: RichEditor): void {
  made.push(rich);
}

/** Destroys every editor opened since the last call; each test file runs it after each test. */
export function closeOpened(): void {
  for (const rich of made.splice(0)) rich.destroy();
  document.body.replaceChildren();
}

/** A new editor in the page, with nothing loaded yet. */
export function mount(events = { onUserChange: vi.fn(), onLoaded: vi.fn() }) {
  const element = document.createElement('div');
  document.body.append(element);
  const rich = new RichEditor(element, { wikiLinks: false, editable: true }, events);
  track(rich);
  return { rich, element, events };
}

/** A new editor in the page, loading `body`. */
export function open(body: string, events = { onUserChange: vi.fn(), onLoaded: vi.fn() }) {
  const opened = mount(events);
  opened.rich.load(body, {}, (src) => src);
  return opened;
}

export async function loaded(rich: RichEditor): Promise<void> {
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

/** The cases every long body must pass while it is still coming in. */
export function describeEditsWhileLoading(name: string, make: () => string): void {
  describe(`edits while ${name} is still loading`, () => {
    const body = make();

    test.each(EDITS)(
      '%s in three loaded blocks is written as after a whole load',
      async (_e, edit) => {
        const eager = open(body);
        await loaded(eager.rich);
        const early = open(body);
        expect(early.rich.loading).toBe(true);
        const plan = targets(
          early.rich.editor.state.doc,
          early.rich.editor.state.doc.childCount,
        ).map((index): [number, Edit] => [index, edit]);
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
      await vi.waitFor(
        () => expect(early.rich.editor.state.doc.childCount).toBeGreaterThan(first),
        { interval: 1 },
      );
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
      // The code of the slices is coloured after the load, in steps.
      await vi.waitFor(() => expect(colouringWaits(early.rich.editor.state)).toBe(false), {
        timeout: 60_000,
        interval: 20,
      });
      // Each editor has its own schema: the documents compare by their content.
      expect(early.rich.editor.state.doc.toJSON()).toEqual(eager.rich.editor.state.doc.toJSON());
      expect(early.element.innerHTML).toBe(eager.element.innerHTML);
      expect(early.rich.plainText()).toBe(eager.rich.plainText());
      expect(early.rich.markdown('')).toBe(body);
    }, 120_000);
  });
}
