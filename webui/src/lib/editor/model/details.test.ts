import { afterEach, expect, test } from 'vitest';
import { TextSelection } from '@tiptap/pm/state';
import { RichEditor } from '../pane/richEditor';
import { loadDocument } from './loadDocument';

const made: RichEditor[] = [];
afterEach(() => {
  for (const rich of made.splice(0)) rich.destroy();
  document.body.replaceChildren();
});

function editorWith(body: string, editable = true): RichEditor {
  const element = document.createElement('div');
  document.body.append(element);
  const rich = new RichEditor(
    element,
    { wikiLinks: false, editable },
    { onUserChange() {}, onLoaded() {} },
  );
  made.push(rich);
  rich.load(body, {}, (src) => src);
  return rich;
}

function press(rich: RichEditor, key: string, init: KeyboardEventInit = {}): boolean {
  const event = new KeyboardEvent('keydown', { key, ...init });
  let taken = false;
  rich.editor.view.someProp('handleKeyDown', (f) => {
    taken = f(rich.editor.view, event) || taken;
    return taken;
  });
  return taken;
}

const section = (summary: string, content: string, open = false) =>
  `<details${open ? ' open' : ''}><summary>${summary}</summary><p>${content}</p></details>\n`;

test('Ctrl+. inserts an open section with the caret in its title, unless read-only', () => {
  const rich = editorWith('Intro.\n');
  rich.editor.commands.setTextSelection(7);
  expect(press(rich, '.', { ctrlKey: true, code: 'Period' })).toBe(true);
  const added = rich.editor.state.doc.child(1);
  expect(added.type.name).toBe('details');
  expect(added.attrs.open).toBe(true);
  expect(rich.editor.state.selection.$from.parent.type.name).toBe('detailsSummary');

  const locked = editorWith('Intro.\n', false);
  press(locked, '.', { ctrlKey: true, code: 'Period' });
  expect(locked.editor.state.doc.childCount).toBe(1);
});

test.each(['Enter', 'Tab'])(
  '%s in a closed section title opens it and enters its content',
  (key) => {
    const rich = editorWith(section('Spoiler', 'It was the butler.'));
    rich.editor.commands.setTextSelection(3);
    expect(press(rich, key)).toBe(true);
    const { selection, doc } = rich.editor.state;
    expect(doc.firstChild!.attrs.open).toBe(true);
    expect(selection.$from.parent.textContent).toBe('It was the butler.');
    expect(selection.$from.parentOffset).toBe(0);
  },
);

test('Backspace at the start of the content goes to the title, or empties an empty section', () => {
  const rich = editorWith(section('Spoiler', 'Text', true));
  const contentStart = 1 + rich.editor.state.doc.firstChild!.firstChild!.nodeSize + 2;
  rich.editor.view.dispatch(
    rich.editor.state.tr.setSelection(TextSelection.create(rich.editor.state.doc, contentStart)),
  );
  expect(press(rich, 'Backspace')).toBe(true);
  expect(rich.editor.state.selection.$from.parent.type.name).toBe('detailsSummary');
  expect(rich.editor.state.selection.$from.parentOffset).toBe('Spoiler'.length);

  const empty = editorWith('Intro.\n');
  empty.editor.commands.setTextSelection(7);
  press(empty, '.', { ctrlKey: true, code: 'Period' });
  const at = empty.editor.state.selection.from;
  empty.editor.view.dispatch(
    empty.editor.state.tr.setSelection(TextSelection.create(empty.editor.state.doc, at + 3)),
  );
  expect(empty.editor.state.selection.$from.parent.type.name).toBe('paragraph');
  expect(press(empty, 'Backspace')).toBe(true);
  expect(empty.editor.state.doc.child(1).type.name).toBe('paragraph');
  let sections = 0;
  empty.editor.state.doc.forEach((node) => (sections += node.type.name === 'details' ? 1 : 0));
  expect(sections).toBe(0);
});

const toggleOf = (rich: RichEditor, n = 0) =>
  rich.editor.view.dom.querySelectorAll<HTMLButtonElement>('.editor-details > .details-toggle')[n]!;
const shownOpen = (rich: RichEditor, n = 0) =>
  rich.editor.view.dom.querySelectorAll('.editor-details')[n]!.classList.contains('is-open');

test.each([
  { stored: false, after: true },
  { stored: true, after: false },
])(
  'the toggle of a section stored open=$stored shows it open=$after and stores that in the note',
  ({ stored, after }) => {
    const body = `Intro.\n\n${section('Spoiler', 'It was the butler.', stored)}\nOutro.\n`;
    const rich = editorWith(body);
    expect(shownOpen(rich)).toBe(stored);
    toggleOf(rich).click();
    expect(shownOpen(rich)).toBe(after);
    expect(toggleOf(rich).getAttribute('aria-expanded')).toBe(String(after));
    expect(rich.editor.state.doc.child(1).attrs.open).toBe(after);
    const out = rich.markdown(body);
    expect(loadDocument(rich.editor.schema, out).doc.child(1).attrs.open).toBe(after);
    expect(out.startsWith('Intro.\n\n')).toBe(true);
    expect(out.endsWith('\n\nOutro.\n')).toBe(true);
    // A second click brings both back.
    toggleOf(rich).click();
    expect(shownOpen(rich)).toBe(stored);
    expect(rich.editor.state.doc.child(1).attrs.open).toBe(stored);
  },
);

test('the toggle changes only its own section', () => {
  const rich = editorWith(section('One', 'a') + '\n' + section('Two', 'b'));
  toggleOf(rich, 1).click();
  expect([shownOpen(rich, 0), shownOpen(rich, 1)]).toEqual([false, true]);
  expect([
    rich.editor.state.doc.child(0).attrs.open,
    rich.editor.state.doc.child(1).attrs.open,
  ]).toEqual([false, true]);
});

test('a section opened by Enter in its title is shown open', () => {
  const rich = editorWith(section('Spoiler', 'It was the butler.'));
  rich.editor.commands.setTextSelection(3);
  press(rich, 'Enter');
  expect(shownOpen(rich)).toBe(true);
  expect(toggleOf(rich).getAttribute('aria-expanded')).toBe('true');
});

test('in a read-only note the toggle shows the content but leaves the note as it is', () => {
  const body = section('Spoiler', 'It was the butler.');
  const rich = editorWith(body, false);
  const before = rich.editor.state.doc;
  toggleOf(rich).click();
  expect(shownOpen(rich)).toBe(true);
  expect(rich.editor.state.doc).toBe(before);
});

test('pressing the toggle keeps the caret where it was', () => {
  const rich = editorWith(`Intro.\n\n${section('Spoiler', 'Text')}`);
  rich.editor.commands.setTextSelection(3);
  const down = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
  toggleOf(rich).dispatchEvent(down);
  expect(down.defaultPrevented).toBe(true);
  toggleOf(rich).click();
  expect(rich.editor.state.selection.from).toBe(3);
});
