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

/** The element a scroll shows: one element, or how to find it again after a redraw. */
export type ScrollTarget = Element | null | (() => Element | null);

/**
 * Scrolls the editor's own scrolling body so the element shows at its centre or top; unlike
 * `scrollIntoView` it never scrolls the page's fixed panes. Unless smooth, the body then holds
 * the element there (see `holdInView`).
 */
export function scrollWithin(
  body: HTMLElement | null,
  target: ScrollTarget,
  block: 'center' | 'start',
  smooth = false,
): void {
  const find = typeof target === 'function' ? target : () => target;
  const element = find();
  if (!body || !element) return;
  body.scrollTo({
    top: body.scrollTop + scrollDelta(body, element, block),
    behavior: smooth ? 'smooth' : 'auto',
  });
  if (!smooth) holdInView(body, find, block);
}

function scrollDelta(body: HTMLElement, element: Element, block: 'center' | 'start'): number {
  const box = element.getBoundingClientRect();
  const frame = body.getBoundingClientRect();
  const offset = box.top - frame.top;
  return block === 'center' ? offset - (frame.height - box.height) / 2 : offset;
}

// The longest a body holds a target: drawing a 1 MB note's blocks around it took tens of
// seconds on two loaded cores.
const HOLD_MS = 60_000;
// What the person does to scroll (wheel, keys, the scroll bar, touch) or edit; it ends the hold.
const OWN_INPUT = ['wheel', 'pointerdown', 'touchstart', 'keydown'] as const;

const holds = new WeakMap<HTMLElement, () => void>();

/**
 * Keeps the target where the scroll put it while the heights above it change. In a long note
 * the blocks out of sight have a reserved height until drawn (lazyBlocks.ts, and the window's
 * `content-visibility`), and the window does not anchor scrolling: drawing the blocks around a
 * target, late on a loaded machine, moved it out of sight after any fixed time of following.
 * Every change of the content's size is answered, before it is painted, by putting the target
 * back, until the person scrolls, clicks or types there, another scroll takes the body, or it
 * has gone on for `HOLD_MS`.
 */
export function holdInView(
  body: HTMLElement,
  target: () => Element | null,
  block: 'center' | 'start',
): void {
  holds.get(body)?.();
  if (typeof ResizeObserver !== 'function') return;
  // Not a scroll that moved the body: the view's own scroll keeping moves it too, and content
  // that shrinks under the body's end does, sometimes with a growth after it in the same frame.
  const follow = () => {
    const element = target();
    if (!element?.isConnected) return;
    const delta = scrollDelta(body, element, block);
    if (Math.abs(delta) >= 1) body.scrollTop += delta;
  };
  const observer = new ResizeObserver(follow);
  const watched = new Set<Element>(body.children);
  const content = target()?.closest('.ProseMirror');
  if (content) watched.add(content);
  for (const element of watched) observer.observe(element);
  const timer = setTimeout(() => release(), HOLD_MS);
  const release = () => {
    observer.disconnect();
    clearTimeout(timer);
    for (const type of OWN_INPUT) body.removeEventListener(type, release);
    if (holds.get(body) === release) holds.delete(body);
  };
  for (const type of OWN_INPUT) body.addEventListener(type, release, { passive: true });
  holds.set(body, release);
}

/** Ends the body's hold on a target, for a scroll of the pane's own (the title, a reload). */
export function releaseHold(body: HTMLElement | null): void {
  if (body) holds.get(body)?.();
}
