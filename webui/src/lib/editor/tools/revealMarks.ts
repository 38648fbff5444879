// The marks a reveal draws: inline or node decorations in the rich editor, a mark decoration in
// the text editor. Both are replaced as a whole and cleared by the next reveal.
import { Extension } from '@tiptap/core';
import type { Editor } from '@tiptap/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import { StateEffect, StateField, type Range } from '@codemirror/state';
import {
  Decoration as CmDecoration,
  EditorView,
  type DecorationSet as CmSet,
} from '@codemirror/view';

export const REVEAL_KEY = new PluginKey<DecorationSet>('orvelleReveal');

export const RevealHighlight = Extension.create({
  name: 'revealHighlight',
  addProseMirrorPlugins() {
    return [
      new Plugin<DecorationSet>({
        key: REVEAL_KEY,
        state: {
          init: () => DecorationSet.empty,
          apply: (tr, set) => {
            const next = tr.getMeta(REVEAL_KEY) as DecorationSet | undefined;
            if (next) return next;
            return tr.docChanged ? set.map(tr.mapping, tr.doc) : set;
          },
        },
        props: { decorations: (state) => REVEAL_KEY.getState(state) },
      }),
    ];
  },
});

/** Draws the rich editor's reveal marks: `inline` ranges or one `node`; nothing clears them. */
export function setRichReveal(
  editor: Editor,
  marks: { inline?: { from: number; to: number }; node?: { from: number; to: number } } | null,
): void {
  if (editor.isDestroyed) return;
  const { doc } = editor.state;
  const decorations: Decoration[] = [];
  if (marks?.inline) {
    decorations.push(
      Decoration.inline(marks.inline.from, marks.inline.to, {
        class: 'note-search-match note-search-active',
      }),
    );
  }
  if (marks?.node) {
    decorations.push(
      Decoration.node(marks.node.from, marks.node.to, { class: 'task-target-reveal' }),
    );
  }
  const set = DecorationSet.create(doc, decorations);
  editor.view.dispatch(editor.state.tr.setMeta(REVEAL_KEY, set).setMeta('addToHistory', false));
}

const setSourceMarks = StateEffect.define<{ from: number; to: number } | null>();

const sourceMarks = StateField.define<CmSet>({
  create: () => CmDecoration.none,
  update(set, tr) {
    let next = set.map(tr.changes);
    for (const effect of tr.effects) {
      if (!effect.is(setSourceMarks)) continue;
      const ranges: Range<CmDecoration>[] = [];
      if (effect.value && effect.value.to > effect.value.from) {
        ranges.push(
          CmDecoration.mark({ class: 'cm-search-reveal' }).range(
            effect.value.from,
            effect.value.to,
          ),
        );
      }
      next = CmDecoration.set(ranges);
    }
    return next;
  },
  provide: (field) => EditorView.decorations.from(field),
});

/** Highlights a range of the text editor (null clears), selects it and centres it. */
export function setSourceReveal(
  view: EditorView,
  range: { from: number; to: number } | null,
  select = true,
): void {
  const effects: StateEffect<unknown>[] = [];
  if (!view.state.field(sourceMarks, false)) effects.push(StateEffect.appendConfig.of(sourceMarks));
  effects.push(setSourceMarks.of(range));
  if (range && select) effects.push(EditorView.scrollIntoView(range.from, { y: 'center' }));
  view.dispatch({
    effects,
    ...(range && select ? { selection: { anchor: range.from, head: range.to } } : {}),
  });
}

/**
 * Scrolls the editor's own scrolling body so the element shows at its centre or top; unlike
 * `scrollIntoView` it never scrolls the page's fixed panes.
 */
export function scrollWithin(
  body: HTMLElement | null,
  element: Element | null,
  block: 'center' | 'start',
  smooth = false,
): void {
  if (!body || !element) return;
  const box = element.getBoundingClientRect();
  const frame = body.getBoundingClientRect();
  const offset = box.top - frame.top;
  const delta = block === 'center' ? offset - (frame.height - box.height) / 2 : offset;
  body.scrollTo({ top: body.scrollTop + delta, behavior: smooth ? 'smooth' : 'auto' });
}
