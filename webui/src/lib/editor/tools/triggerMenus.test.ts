import { afterEach, describe, expect, test, vi } from 'vitest';
import { get } from 'svelte/store';
import { TextSelection } from '@tiptap/pm/state';
import { RichEditor } from '../pane/richEditor';
import { runSlashAction } from './slashActions';
import { SLASH_COMMANDS } from './slashCommands';
import { triggerMenusOf } from './triggerMenus';

const made: RichEditor[] = [];
afterEach(() => {
  for (const rich of made.splice(0)) rich.destroy();
});

function editorWith(body: string, wikiLinks = true) {
  const element = document.createElement('div');
  document.body.append(element);
  const rich = new RichEditor(
    element,
    { wikiLinks, editable: true },
    { onUserChange: vi.fn(), onLoaded: vi.fn() },
  );
  rich.load(body, {}, (src) => src);
  made.push(rich);
  return rich.editor;
}

function caretToEndOf(editor: RichEditor['editor'], blockIndex = 0) {
  let target = 0;
  editor.state.doc.descendants((node, pos) => {
    if (node.isTextblock && blockIndex-- === 0) target = pos + node.nodeSize - 1;
    return blockIndex >= 0;
  });
  editor.view.dispatch(
    editor.state.tr.setSelection(TextSelection.create(editor.state.doc, target)),
  );
}

// Types as the keyboard does: the text-input props see each character first.
function type(editor: RichEditor['editor'], text: string) {
  const { view } = editor;
  for (const ch of text) {
    const { from, to } = view.state.selection;
    const handled = view.someProp('handleTextInput', (f) =>
      f(view, from, to, ch, () => view.state.tr.insertText(ch, from, to)),
    );
    if (!handled) view.dispatch(view.state.tr.insertText(ch, from, to));
  }
}

const menuOf = (editor: RichEditor['editor']) => get(triggerMenusOf(editor)!.menu);

describe('opening the menus', () => {
  test('/ at a word start opens the slash menu with the query and the range', () => {
    const editor = editorWith('Some text\n');
    caretToEndOf(editor);
    type(editor, ' /tab');
    const menu = menuOf(editor);
    expect(menu).toMatchObject({ kind: 'slash', query: 'tab' });
    expect(editor.state.doc.textBetween(menu!.from, menu!.to)).toBe('/tab');
    type(editor, ' ');
    expect(menuOf(editor)).toBeNull();
  });

  test('/ in the middle of a word opens nothing', () => {
    const editor = editorWith('word\n');
    caretToEndOf(editor);
    type(editor, '/tab');
    expect(menuOf(editor)).toBeNull();
  });

  test('a slash that was already there does not open the menu by moving the caret', () => {
    const editor = editorWith('/tab\n\nnext\n');
    caretToEndOf(editor, 1);
    caretToEndOf(editor, 0);
    expect(menuOf(editor)).toBeNull();
  });

  test('! opens the task menu only inside a task item', () => {
    const editor = editorWith('- [ ] call\n\nplain\n');
    caretToEndOf(editor, 0);
    type(editor, ' !m');
    expect(menuOf(editor)).toMatchObject({ kind: 'task', query: 'm' });
    caretToEndOf(editor, 1);
    type(editor, ' !m');
    expect(menuOf(editor)).toBeNull();
  });

  test('[[ opens the note menu while wiki links are on', () => {
    const on = editorWith('see\n');
    caretToEndOf(on);
    type(on, ' [[Mee');
    expect(menuOf(on)).toMatchObject({ kind: 'wiki', query: 'Mee' });
    const off = editorWith('see\n', false);
    caretToEndOf(off);
    type(off, ' [[Mee');
    expect(menuOf(off)).toBeNull();
  });
});

describe('running slash commands', () => {
  const command = (label: string) => SLASH_COMMANDS.find((c) => c.label === label)!.action;

  test('the trigger text goes first, then the action runs', () => {
    const editor = editorWith('Title\n');
    caretToEndOf(editor);
    type(editor, ' /h2');
    const menu = menuOf(editor)!;
    runSlashAction(editor, menu, command('Heading 2'), null);
    const first = editor.state.doc.firstChild!;
    expect(first.type.name).toBe('heading');
    expect(first.attrs.level).toBe(2);
    expect(first.textContent).toBe('Title ');
  });

  test('Time with the 12-hour setting at 00:05 inserts 12:05 AM', () => {
    const editor = editorWith('at\n');
    caretToEndOf(editor);
    type(editor, ' /time');
    runSlashAction(editor, menuOf(editor)!, command('Time'), '12h', new Date(2024, 4, 1, 0, 5));
    expect(editor.state.doc.textContent).toBe('at 12:05 AM');
  });

  test('Collapsible Section inserts an open section with the caret in its title', () => {
    const editor = editorWith('x\n');
    caretToEndOf(editor);
    type(editor, ' /details');
    runSlashAction(editor, menuOf(editor)!, command('Collapsible Section'), null);
    let details = null as null | { open: boolean };
    editor.state.doc.descendants((node) => {
      if (node.type.name === 'details') details = node.attrs as { open: boolean };
    });
    expect(details).toEqual({ open: true });
    expect(editor.state.selection.$from.parent.type.name).toBe('detailsSummary');
  });

  test('Table asks for the size picker and changes nothing yet', () => {
    const editor = editorWith('x\n');
    caretToEndOf(editor);
    type(editor, ' /table');
    expect(runSlashAction(editor, menuOf(editor)!, command('Table'), null)).toBe('table');
    expect(editor.state.doc.textContent).toBe('x ');
  });
});
