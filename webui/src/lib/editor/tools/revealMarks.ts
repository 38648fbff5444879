// The marks a reveal draws in the rich editor: inline or node decorations, replaced as a whole
// and cleared by the next reveal. The text editor has its own search highlight.
import { Extension } from '@tiptap/core';
import type { Editor } from '@tiptap/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import { showBlocksAt } from '../model/lazyBlocks';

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
  const tr = editor.state.tr.setMeta(REVEAL_KEY, set).setMeta('addToHistory', false);
  // The marked passage is scrolled to: a table around it is drawn for real.
  const at = marks?.inline?.from ?? marks?.node?.from;
  editor.view.dispatch(at === undefined ? tr : showBlocksAt(tr, [at]));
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
  body.scrollTo({
    top: body.scrollTop + scrollDelta(body, element, block),
    behavior: smooth ? 'smooth' : 'auto',
  });
  if (!smooth) settle(body, element, block, body.scrollTop, SETTLE_FRAMES, Date.now() + SETTLE_MS);
}

function scrollDelta(body: HTMLElement, element: Element, block: 'center' | 'start'): number {
  const box = element.getBoundingClientRect();
  const frame = body.getBoundingClientRect();
  const offset = box.top - frame.top;
  return block === 'center' ? offset - (frame.height - box.height) / 2 : offset;
}

// Frames the target must stay put before the scroll lets go of it, and the longest it follows.
const SETTLE_FRAMES = 6;
const SETTLE_MS = 2000;

// In a long note the blocks out of sight have a reserved height until drawn; drawing those
// around the target moves it, on a loaded machine over many frames, so the scroll follows it
// until it stays put unless the user scrolled meanwhile.
function settle(
  body: HTMLElement,
  element: Element,
  block: 'center' | 'start',
  top: number,
  still: number,
  until: number,
): void {
  if (still <= 0 || typeof requestAnimationFrame !== 'function') return;
  requestAnimationFrame(() => {
    if (!element.isConnected || Math.abs(body.scrollTop - top) > 1 || Date.now() > until) return;
    // The blocks near the new place are drawn only in the frame after the scroll.
    const delta = scrollDelta(body, element, block);
    const moved = Math.abs(delta) >= 1;
    if (moved) body.scrollTop += delta;
    settle(body, element, block, body.scrollTop, moved ? SETTLE_FRAMES : still - 1, until);
  });
}
