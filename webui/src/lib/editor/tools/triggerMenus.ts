// The typing-triggered menus of the rich editor (`/`, `!` in task items, `[[`): a plugin that
// arms them on the trigger character, follows the text before the caret after every change,
// and hands keys to the open menu. The pane's tools component draws them and runs the choice.
import { Extension } from '@tiptap/core';
import { Plugin, PluginKey, type EditorState } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { writable, type Writable } from 'svelte/store';
import { slashQuery } from './slashCommands';
import { taskMetaQuery } from './taskMeta';
import { wikiQuery } from './wikiComplete';

export type TriggerKind = 'slash' | 'task' | 'wiki';

/** An open trigger menu: its query, the range from the trigger to the caret and the caret box. */
export interface TriggerMenu {
  kind: TriggerKind;
  query: string;
  from: number;
  to: number;
  caret: { left: number; top: number; bottom: number };
}

/** What the editor's tools share with the component that draws them. */
export class TriggerMenus {
  readonly menu: Writable<TriggerMenu | null> = writable(null);
  current: TriggerMenu | null = null;
  armed: Record<TriggerKind, boolean> = { slash: false, task: false, wiki: false };
  /** The component's key handling while a menu (or a popup of it) is open. */
  onKey: ((event: KeyboardEvent) => boolean) | null = null;
  /** True while a popup of a menu (table picker, colour, date) takes the keys. */
  popupOpen = false;

  set(menu: TriggerMenu | null): void {
    const same =
      menu === this.current ||
      (menu &&
        this.current &&
        menu.kind === this.current.kind &&
        menu.query === this.current.query &&
        menu.from === this.current.from &&
        menu.to === this.current.to);
    this.current = menu;
    if (!same) this.menu.set(menu);
  }

  close(): void {
    this.armed = { slash: false, task: false, wiki: false };
    this.set(null);
  }
}

function textBeforeCaret(state: EditorState): { text: string; start: number } | null {
  const { selection } = state;
  if (!selection.empty) return null;
  const $from = selection.$from;
  const name = $from.parent.type.name;
  if (name !== 'paragraph' && name !== 'heading') return null;
  const text = $from.parent.textBetween(0, $from.parentOffset, undefined, '\ufffc');
  return { text, start: $from.start() };
}

function inTaskItem(state: EditorState): boolean {
  const $from = state.selection.$from;
  return (
    $from.parent.type.name === 'paragraph' &&
    $from.depth >= 2 &&
    $from.node($from.depth - 1).type.name === 'taskItem'
  );
}

function detect(state: EditorState, menus: TriggerMenus): Omit<TriggerMenu, 'caret'> | null {
  const before = textBeforeCaret(state);
  if (!before) return null;
  const caret = state.selection.from;
  const open = menus.current?.kind;
  if (state.schema.marks.wikiLink && (menus.armed.wiki || open === 'wiki')) {
    const query = wikiQuery(before.text);
    if (query !== null) return { kind: 'wiki', query, from: caret - query.length - 2, to: caret };
  }
  if (menus.armed.task || open === 'task') {
    const query = inTaskItem(state) ? taskMetaQuery(before.text) : null;
    if (query !== null) return { kind: 'task', query, from: caret - query.length - 1, to: caret };
  }
  if (menus.armed.slash || open === 'slash') {
    const query = slashQuery(before.text);
    if (query !== null) return { kind: 'slash', query, from: caret - query.length - 1, to: caret };
  }
  return null;
}

function follow(view: EditorView, menus: TriggerMenus): void {
  if (!menus.current && !menus.armed.slash && !menus.armed.task && !menus.armed.wiki) return;
  const found = detect(view.state, menus);
  if (!found) {
    menus.close();
    return;
  }
  menus.armed[found.kind] = true;
  let caret = { left: 0, top: 0, bottom: 0 };
  try {
    const box = view.coordsAtPos(found.to);
    caret = { left: box.left, top: box.top, bottom: box.bottom };
  } catch {
    // A position without a box (hidden editor) keeps the menu at the corner.
  }
  menus.set({ ...found, caret });
}

export const TOOL_MENUS_KEY = new PluginKey('orvelleTriggerMenus');

/** The rich editor's trigger menus; the storage holds the shared state. */
export const TriggerMenusExtension = Extension.create<object, { menus: TriggerMenus }>({
  name: 'triggerMenus',
  addStorage() {
    return { menus: new TriggerMenus() };
  },
  addProseMirrorPlugins() {
    const menus = this.storage.menus;
    return [
      new Plugin({
        key: TOOL_MENUS_KEY,
        props: {
          handleTextInput: (view, from, _to, text) => {
            if (text.endsWith('/')) menus.armed.slash = true;
            if (text.endsWith('!')) menus.armed.task = true;
            if (text.endsWith('[')) {
              const previous = from > 0 ? view.state.doc.textBetween(from - 1, from, '', '') : '';
              if (previous === '[' || text.endsWith('[[')) menus.armed.wiki = true;
            }
            return false;
          },
          handleKeyDown: (_view, event) => {
            if ((!menus.current && !menus.popupOpen) || !menus.onKey) return false;
            return menus.onKey(event);
          },
        },
        view: () => ({
          update: (view, previous) => {
            if (view.state.doc === previous.doc && view.state.selection.eq(previous.selection))
              return;
            follow(view, menus);
          },
          destroy: () => menus.close(),
        }),
      }),
    ];
  },
});

/** The trigger menus of an editor, when it has them. */
export function triggerMenusOf(editor: { storage: object }): TriggerMenus | null {
  const storage = (editor.storage as Record<string, unknown>).triggerMenus as
    { menus?: TriggerMenus } | undefined;
  return storage?.menus ?? null;
}
