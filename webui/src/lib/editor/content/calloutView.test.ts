import { afterEach, describe, expect, test, vi } from 'vitest';
import { TextSelection } from '@tiptap/pm/state';
import { RichEditor } from '../pane/richEditor';

let editors: RichEditor[] = [];
afterEach(() => {
  for (const rich of editors) rich.destroy();
  editors = [];
  document.body.replaceChildren();
});

function open(body: string, editable = true) {
  const element = document.createElement('div');
  document.body.append(element);
  const events = { onUserChange: vi.fn(), onLoaded: vi.fn() };
  const rich = new RichEditor(element, { wikiLinks: false, editable }, events);
  rich.load(body, {}, (src) => src);
  editors.push(rich);
  const box = () => element.querySelector<HTMLElement>('.callout')!;
  return { rich, events, element, box };
}

const click = (el: Element) => el.dispatchEvent(new MouseEvent('click', { bubbles: true }));
const key = (el: Element, k: string) =>
  el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));

describe('the callout view', () => {
  test('shows the group, icon button, title field with the default title and fold button', () => {
    const { box } = open('> [!tldr]\n> text\n');
    expect(box().className).toBe('callout');
    expect(box().dataset.callout).toBe('tldr');
    expect(box().dataset.calloutGroup).toBe('abstract');
    const icon = box().querySelector<HTMLButtonElement>('.callout-icon')!;
    expect(icon.title).toBe('Change type');
    expect(icon.querySelector('svg')?.getAttribute('width')).toBe('18');
    const title = box().querySelector<HTMLInputElement>('.callout-title')!;
    expect(title.placeholder).toBe('Tldr');
    expect(title.value).toBe('');
    expect(title.spellcheck).toBe(false);
    expect(box().querySelector<HTMLButtonElement>('.callout-fold')!.title).toBe('Fold / unfold');
    expect(box().querySelector('.callout-content')!.textContent).toBe('text');
  });

  test('folding stores the state in an editable note', () => {
    const { rich, box, events } = open('> [!note] T\n> body\n');
    click(box().querySelector('.callout-fold')!);
    expect(box().classList.contains('is-folded')).toBe(true);
    expect(box().classList.contains('is-foldable')).toBe(true);
    expect(events.onUserChange).toHaveBeenCalledTimes(1);
    expect(rich.markdown('')).toBe('> [!note]- T\n> body\n');
    click(box().querySelector('.callout-fold')!);
    expect(rich.markdown('')).toBe('> [!note]+ T\n> body\n');
  });

  test('folding in a read-only note changes only the view', () => {
    const { rich, box, events } = open('> [!note]+ T\n> body\n', false);
    click(box().querySelector('.callout-fold')!);
    expect(box().classList.contains('is-folded')).toBe(true);
    click(box().querySelector('.callout-fold')!);
    expect(box().classList.contains('is-folded')).toBe(false);
    expect(events.onUserChange).not.toHaveBeenCalled();
    expect(rich.markdown('')).toBe('> [!note]+ T\n> body\n');
    expect(box().querySelector<HTMLInputElement>('.callout-title')!.readOnly).toBe(true);
    expect(box().querySelector<HTMLButtonElement>('.callout-icon')!.disabled).toBe(true);
  });

  test('a revealed folded callout shows its content; the fold button folds it again', () => {
    const { rich, box } = open('> [!note]- T\n> body\n');
    expect(box().classList.contains('is-folded')).toBe(true);
    box().setAttribute('data-revealed', '');
    return Promise.resolve().then(() => {
      expect(box().classList.contains('is-folded')).toBe(false);
      click(box().querySelector('.callout-fold')!);
      expect(box().hasAttribute('data-revealed')).toBe(false);
      expect(box().classList.contains('is-folded')).toBe(true);
      expect(rich.markdown('')).toBe('> [!note]- T\n> body\n');
    });
  });

  test('the title is stored on change or Enter, not while typing', () => {
    const { rich, box } = open('> [!tip]\n> body\n');
    const title = box().querySelector<HTMLInputElement>('.callout-title')!;
    title.focus();
    title.value = 'Typed';
    title.dispatchEvent(new Event('input', { bubbles: true }));
    expect(rich.markdown('')).toBe('> [!tip]\n> body\n');
    key(title, 'Enter');
    expect(rich.markdown('')).toBe('> [!tip] Typed\n> body\n');
    expect(document.activeElement).not.toBe(title);
  });

  test('the type menu sets a listed type and a custom one', () => {
    const { rich, box } = open('> [!note] T\n> body\n');
    click(box().querySelector('.callout-icon')!);
    const menu = document.querySelector('.callout-type-menu')!;
    const items = [...menu.querySelectorAll('.callout-type-item')].map((b) => b.textContent);
    expect(items).toEqual([
      'Note',
      'Abstract',
      'Info',
      'Todo',
      'Tip',
      'Success',
      'Question',
      'Warning',
      'Failure',
      'Danger',
      'Bug',
      'Example',
      'Quote',
      'Custom…',
    ]);
    click(menu.querySelector('[data-type="bug"]')!);
    expect(document.querySelector('.callout-type-menu')).toBeNull();
    expect(rich.markdown('')).toBe('> [!bug] T\n> body\n');
    expect(box().dataset.calloutGroup).toBe('bug');

    click(box().querySelector('.callout-icon')!);
    click(document.querySelector('.callout-type-custom')!);
    const field = document.querySelector<HTMLInputElement>('.callout-type-field')!;
    expect(field.placeholder).toBe('Type name, then Enter');
    field.value = 'Lab Notes!';
    key(field, 'Enter');
    expect(rich.markdown('')).toBe('> [!labnotes] T\n> body\n');
    expect(box().dataset.calloutGroup).toBe('custom');
  });

  test('the type menu closes on Escape, a press outside and a scroll; one menu at a time', () => {
    const { box } = open('> [!note] A\n\n> [!tip] B\n');
    const [first, second] = [...document.querySelectorAll('.callout-icon')];
    click(first!);
    key(document.activeElement ?? document.body, 'Escape');
    expect(document.querySelector('.callout-type-menu')).toBeNull();
    click(first!);
    click(second!);
    expect(document.querySelectorAll('.callout-type-menu')).toHaveLength(1);
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(document.querySelector('.callout-type-menu')).toBeNull();
    click(first!);
    window.dispatchEvent(new Event('scroll'));
    expect(document.querySelector('.callout-type-menu')).toBeNull();
    expect(box().dataset.callout).toBe('note');
  });

  test('insertCallout wraps the selection in a plain note callout', () => {
    const { rich } = open('first\n\nsecond\n');
    const { editor } = rich;
    editor.commands.setTextSelection({ from: 2, to: 10 });
    expect(editor.commands.insertCallout()).toBe(true);
    expect(rich.markdown('')).toBe('> [!note]\n> first\n>\n> second\n');
  });
});

describe('calloutTyping', () => {
  function enterAtEnd(rich: RichEditor): boolean {
    const { view, state } = rich.editor;
    view.dispatch(state.tr.setSelection(TextSelection.atEnd(state.doc)));
    const event = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    return view.someProp('handleKeyDown', (f) => f(view, event)) ?? false;
  }

  test.each([
    ['>[!tip] Hello', { type: 'tip', title: 'Hello', foldable: false }],
    ['> [!Faq]- x', { type: 'faq', title: 'x', foldable: true, folded: true }],
  ])('Enter after %j makes a callout with the caret inside', (typed, attrs) => {
    const { rich } = open(`${typed.replace(/^>/, '\\>')}\n`);
    expect(rich.editor.state.doc.firstChild!.textContent).toBe(typed);
    expect(enterAtEnd(rich)).toBe(true);
    const node = rich.editor.state.doc.firstChild!;
    expect(node.type.name).toBe('callout');
    expect(node.attrs).toMatchObject(attrs);
    expect(rich.editor.state.selection.$from.parent.type.name).toBe('paragraph');
    expect(rich.editor.state.selection.$from.node(1)).toBe(node);
  });

  test.each([
    ['no quote mark', '[!tip] Hello'],
    ['a broken marker', '>[!ti p]'],
  ])('Enter with %s is a plain Enter', (_name, typed) => {
    const { rich } = open(`${typed.replace(/^>/, '\\>')}\n`);
    enterAtEnd(rich);
    expect(rich.editor.state.doc.firstChild!.type.name).toBe('paragraph');
  });

  function paste(rich: RichEditor, text: string): boolean {
    const { view } = rich.editor;
    const data = { getData: (type: string) => (type === 'text/plain' ? text : '') };
    const event = Object.assign(new Event('paste'), { clipboardData: data }) as ClipboardEvent;
    return view.someProp('handlePaste', (f) => f(view, event, view.state.doc.slice(0, 0))) ?? false;
  }

  test('a pasted callout replaces the empty paragraph holding the caret', () => {
    const { rich } = open('before\n\n<!-- -->\n\nafter\n');
    const { state, view } = rich.editor;
    view.dispatch(state.tr.setSelection(TextSelection.create(state.doc, 9)));
    expect(rich.editor.state.selection.$from.parent.content.size).toBe(0);
    expect(paste(rich, '> [!warning] Careful\n> hot\n')).toBe(true);
    expect(rich.markdown('')).toBe('before\n\n> [!warning] Careful\n> hot\n\nafter\n');
    expect(rich.editor.state.selection.$from.parent.textContent).toBe('hot');
  });

  test('pasted into text, the callout goes in at the selection end and keeps the text', () => {
    const { rich } = open('keep this\n');
    const { state, view } = rich.editor;
    view.dispatch(state.tr.setSelection(TextSelection.create(state.doc, 1, 5)));
    expect(paste(rich, '> [!note]\n> x')).toBe(true);
    const text = rich.markdown('');
    expect(text).toContain('keep');
    expect(text).toContain(' this');
    expect(text).toContain('> [!note]\n> x\n');
  });
});
