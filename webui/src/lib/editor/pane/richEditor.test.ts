import { afterEach, expect, test, vi } from 'vitest';
import { TextSelection } from '@tiptap/pm/state';
import {
  FIRST_SLICE_CLASS,
  LARGE_DOCUMENT,
  LOADING_TAIL_CLASS,
  LONG_NOTE_CLASS,
  RichEditor,
} from './richEditor';

// Editors left alive keep a selection-observer timer that fires after the DOM is torn down.
const made: RichEditor[] = [];
afterEach(() => {
  for (const rich of made.splice(0)) rich.destroy();
  document.body.replaceChildren();
});

function track(rich: RichEditor): RichEditor {
  made.push(rich);
  return rich;
}

// An editable editor on an element of its own, with nothing loaded yet.
function emptyEditor() {
  const element = document.createElement('div');
  document.body.append(element);
  const events = { onUserChange: vi.fn(), onLoaded: vi.fn() };
  const rich = track(new RichEditor(element, { wikiLinks: false, editable: true }, events));
  return { rich, element, events };
}

function editorWith(body: string) {
  const { rich, events } = emptyEditor();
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

test('a note over 100,000 characters loads in slices and takes an edit meanwhile', async () => {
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
    'xParagraph number 0 with some words in it.',
  );
  expect(rich.loading).toBe(true);
  expect(events.onUserChange).toHaveBeenCalledTimes(1);
  await vi.waitFor(() => expect(rich.loading).toBe(false), { timeout: 20_000 });
  expect(rich.editor.state.doc.childCount).toBe(3000);
  expect(events.onLoaded).toHaveBeenCalled();
  // An edited note ends with a line break like every written one.
  expect(rich.markdown('')).toBe('x' + body + '\n');
}, 30_000);

test('a key press at the end of what is loaded finishes a progressive load at once', () => {
  const body = Array.from(
    { length: 3000 },
    (_, i) => `Paragraph ${i} with some more words in it, long enough.`,
  ).join('\n\n');
  const { rich, element } = emptyEditor();
  rich.load(body, {}, (src) => src);
  expect(rich.loading).toBe(true);
  const { state } = rich.editor;
  rich.editor.view.dispatch(state.tr.setSelection(TextSelection.atEnd(state.doc)));
  element.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
  expect(rich.loading).toBe(false);
  expect(rich.editor.state.doc.childCount).toBe(3000);
});

test.each([
  [
    'with the preview on, a frame at the mapped address and the height asked for',
    { pdfPreviewSrc: (src: string) => `about:blank#/v/${src}`, pdfHeight: 420 },
    { frame: 'about:blank#/v/docs/r.pdf', height: '420px', link: null },
  ],
  [
    'with the preview off, a link to the stored source',
    {},
    { frame: null, height: null, link: 'docs/r.pdf' },
  ],
])('a PDF block shows %s, and is written back as it was', (_name, context, expected) => {
  const { rich, element } = emptyEditor();
  const body =
    'Before.\n\n<div data-pdf-src="docs/r.pdf" data-pdf-name="Report" class="pdf-embed"></div>\n\nAfter.\n';
  rich.load(body, context, (src) => src);
  const frame = element.querySelector('.pdf-embed iframe');
  expect(frame?.getAttribute('src') ?? null).toBe(expected.frame);
  expect(frame?.getAttribute('height') ?? null).toBe(expected.height);
  expect(element.querySelector('.pdf-link-mobile')?.getAttribute('href') ?? null).toBe(
    expected.link,
  );
  if (expected.frame)
    expect(element.querySelector('.pdf-embed .pdf-label')?.textContent).toBe('Report');
  expect(rich.markdown('')).toBe(body);
  element.remove();
});

test.each([
  ['typing', (rich: RichEditor) => rich.editor.commands.insertContentAt(1, 'x')],
  ['a menu command', (rich: RichEditor) => rich.editor.chain().selectAll().toggleBold().run()],
  ['undo', (rich: RichEditor) => rich.editor.commands.undo()],
  ['redo', (rich: RichEditor) => rich.editor.commands.redo()],
])('a read-only editor refuses %s and counts no edit', (_name, run) => {
  const { rich, events } = editorWith('text\n');
  rich.editor.commands.insertContentAt(1, 'more ');
  rich.editor.commands.undo();
  rich.editor.commands.redo();
  events.onUserChange.mockClear();
  rich.setEditable(false);
  run(rich);
  expect(rich.markdown('')).toBe('more text\n');
  expect(events.onUserChange).not.toHaveBeenCalled();
  // The program's own changes still go through.
  rich.retitleFirstHeading('x', 'y');
  rich.setEditable(true);
  rich.editor.commands.undo();
  expect(rich.markdown('')).toBe('text\n');
});

test('only a long note leaves its blocks out of sight undrawn, and the next note is drawn whole', () => {
  const long = Array.from({ length: 4000 }, (_, i) => `Paragraph ${i} of the long note.`).join(
    '\n\n',
  );
  expect(long.length).toBeGreaterThan(LARGE_DOCUMENT);
  const cases: [string, string, boolean][] = [
    ['a short note', 'Just a line.\n', false],
    ['a long note', long, true],
    ['a short note after it', 'Just a line.\n', false],
    ['the long one again', long, true],
  ];
  const { rich, element } = emptyEditor();
  for (const [name, body, marked] of cases) {
    rich.load(body, {}, (src) => src);
    expect(element.classList.contains(LONG_NOTE_CLASS), name).toBe(marked);
  }
  rich.clear();
  expect(element.classList.contains(LONG_NOTE_CLASS)).toBe(false);
});

test('the blocks after the first slice stay out of the layout until the whole note is in', async () => {
  const long = Array.from({ length: 4000 }, (_, i) => `Paragraph ${i} of the long note.`).join(
    '\n\n',
  );
  const { rich, element } = emptyEditor();
  const held = () => element.classList.contains(LOADING_TAIL_CLASS);
  // Each way a load ends lets the held blocks be drawn.
  const ends: [string, () => Promise<void> | void][] = [
    [
      'the last slice',
      () => vi.waitFor(() => expect(rich.loading).toBe(false), { timeout: 20_000 }),
    ],
    ['a key that needs the rest', () => rich.finishLoad()],
    ['a short note opened instead', () => rich.load('Just a line.\n', {}, (src) => src)],
    ['the editor emptied', () => rich.clear()],
  ];
  for (const [name, end] of ends) {
    rich.load(long, {}, (src) => src);
    expect(held(), `${name}: while loading`).toBe(true);
    await end();
    expect(held(), `${name}: after`).toBe(false);
  }
  rich.load('Just a line.\n', {}, (src) => src);
  expect(held(), 'a short note').toBe(false);
}, 30_000);

test('while a long note comes in, the blocks of its first slice stay drawn through edits', async () => {
  const long = Array.from({ length: 4000 }, (_, i) => `Paragraph ${i} of the long note.`).join(
    '\n\n',
  );
  const { rich } = editorWith(long);
  const dom = rich.editor.view.dom;
  const shown = () =>
    [...dom.querySelectorAll(`:scope > .${FIRST_SLICE_CLASS}`)].map((el) => el.textContent);
  expect(rich.loading).toBe(true);
  expect(shown()).toHaveLength(40);
  rich.editor.commands.setTextSelection(5);
  rich.editor.commands.splitBlock();
  expect(shown()).toHaveLength(41);
  await vi.waitFor(() => expect(rich.editor.state.doc.childCount).toBeGreaterThan(41));
  expect(rich.loading).toBe(true);
  // One block of the first slice taken away: the slice after it stays held.
  const first = rich.editor.state.doc.firstChild!;
  rich.editor.commands.deleteRange({ from: 0, to: first.nodeSize });
  expect(shown()).toHaveLength(40);
  expect(shown()).not.toContain('Paragraph 40 of the long note.');
  rich.finishLoad();
  expect(shown()).toHaveLength(0);
});

// The core hands the body without the file's last line break; a document saved as it was loaded
// (undone back to it after a save, or saved for its title or tags alone) must write the file's
// own ending. `edit` is where a character is typed and saved before it is undone.
const FRONT = '---\ntitle: Plan\n---\n';
test.each([
  ['undone back to it', 'First.\n\nEnd.\n', `${FRONT}First.\n\nEnd.\n\n`, 1, 'First.\n\nEnd.\n\n'],
  ['undone in its last line', 'First.\n\nEnd.', `${FRONT}First.\n\nEnd.\n`, 13, 'First.\n\nEnd.\n'],
  [
    'saved for its title alone',
    'First.\n\nEnd.',
    `${FRONT}First.\n\nEnd.\n`,
    null,
    'First.\n\nEnd.\n',
  ],
  ['of a file without a last line break', 'End.', `${FRONT}End.`, null, 'End.'],
  ['empty', '', FRONT, null, ''],
  [
    'of a file with line ends in CR LF',
    'A.\n\nEnd.',
    '---\r\ntitle: Plan\r\n---\r\nA.\r\n\r\nEnd.\r\n',
    null,
    'A.\n\nEnd.\n',
  ],
  [
    'loaded from the source editor with its own last line break',
    'text\n',
    `${FRONT}text\n`,
    null,
    'text\n',
  ],
])('a document %s is written with the ending its file had', (_name, body, raw, edit, written) => {
  const { rich } = editorWith(body);
  let known = raw;
  if (edit !== null) {
    rich.editor.commands.insertContentAt(edit, 'x');
    const saved = rich.markdown(known);
    expect(saved).toContain('x');
    known = FRONT + saved;
    rich.editor.commands.undo();
  }
  expect(rich.markdown(known)).toBe(written);
});
