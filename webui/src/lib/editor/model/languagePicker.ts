// The code block's language: shown as data-language, changed from a filterable list that a
// click in the block's top-right corner opens.
import { Extension } from '@tiptap/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { translateNow } from '$lib/i18n';
import { highlighter, type Highlighter } from './highlighter';

const CORNER_WIDTH = 100;
const CORNER_HEIGHT = 30;

/** The languages offered, sorted. */
export function pickerLanguages(languages: Highlighter): string[] {
  return [...new Set([...languages.listLanguages(), 'mermaid'])].sort();
}

/** The languages whose name contains the filter text. */
export function filterLanguages(languages: string[], filter: string): string[] {
  const needle = filter.trim().toLowerCase();
  return needle ? languages.filter((name) => name.includes(needle)) : languages;
}

let openPicker: HTMLElement | null = null;

/** Closes the picker, when one is open. */
export function closeLanguagePicker(): void {
  openPicker?.remove();
  openPicker = null;
}

function showPicker(
  view: EditorView,
  pos: number,
  x: number,
  y: number,
  languages: Highlighter,
): void {
  closeLanguagePicker();
  const box = document.createElement('div');
  box.className = 'code-language-picker';
  box.style.position = 'fixed';
  box.style.left = `${x}px`;
  box.style.top = `${y}px`;
  const input = document.createElement('input');
  input.type = 'text';
  input.placeholder = translateNow('editor.filterLanguages');
  const list = document.createElement('ul');
  const all = pickerLanguages(languages);
  // Only the block the picker opened on is changed, and only in the document it opened on: a
  // document put in meanwhile (another note) may hold another block at the same place.
  const openedOn = view.state.doc;
  const choose = (language: string) => {
    const node = view.state.doc === openedOn ? view.state.doc.nodeAt(pos) : null;
    if (node?.type.name === 'codeBlock') {
      view.dispatch(
        view.state.tr.setNodeMarkup(pos, undefined, { ...node.attrs, language: language || null }),
      );
    }
    closeLanguagePicker();
    view.focus();
  };
  const fill = () => {
    list.replaceChildren(
      ...filterLanguages(all, input.value).map((name) => {
        const item = document.createElement('li');
        item.textContent = name;
        item.addEventListener('mousedown', (event) => {
          event.preventDefault();
          choose(name);
        });
        return item;
      }),
    );
  };
  input.addEventListener('input', fill);
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') closeLanguagePicker();
    if (event.key === 'Enter') {
      event.preventDefault();
      const first = filterLanguages(all, input.value)[0];
      choose(input.value.trim() === '' ? '' : (first ?? ''));
    }
  });
  fill();
  box.append(input, list);
  document.body.append(box);
  openPicker = box;
  input.focus();
}

/** The language picker extension. */
export const CodeBlockLanguageSelect = Extension.create({
  name: 'codeBlockLanguageSelect',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey('codeBlockLanguageSelect'),
        props: {
          handleDOMEvents: {
            mousedown: (view, event) => {
              const target = (event.target as HTMLElement | null)?.closest('pre');
              if (!target || !view.dom.contains(target) || !view.editable) return false;
              const rect = target.getBoundingClientRect();
              const inCorner =
                event.clientX >= rect.right - CORNER_WIDTH &&
                event.clientY <= rect.top + CORNER_HEIGHT;
              if (!inCorner) return false;
              const pos = view.posAtDOM(target, 0) - 1;
              const node = view.state.doc.nodeAt(pos);
              if (node?.type.name !== 'codeBlock') return false;
              event.preventDefault();
              const [x, y] = [rect.right - 220, rect.top + CORNER_HEIGHT];
              const loaded = highlighter.current;
              if (loaded) showPicker(view, pos, x, y, loaded);
              else {
                // The list is the highlighter's; a block shown asks for it, so this wait is rare.
                const doc = view.state.doc;
                void highlighter.load().then((languages) => {
                  if (!view.isDestroyed && view.state.doc === doc)
                    showPicker(view, pos, x, y, languages);
                });
              }
              return true;
            },
          },
        },
      }),
    ];
  },
});
