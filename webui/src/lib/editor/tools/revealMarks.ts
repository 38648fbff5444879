// The marks a reveal draws in the rich editor: inline or node decorations, replaced as a whole
// and cleared by the next reveal. The text editor has its own search highlight.
import { Extension } from '@tiptap/core';
import type { Editor } from '@tiptap/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import { settleAround, showBlocksAt } from '../model/lazyBlocks';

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

/** The element a scroll shows: one element, or how to find it again once it was drawn anew. */
export type ScrollTarget = Element | null | (() => Element | null);

/**
 * Scrolls the editor's own scrolling body so the element shows at its centre or top; unlike
 * `scrollIntoView` it never scrolls the page's fixed panes. The blocks around the element are
 * drawn and laid out first, and unless smooth the body then holds the element there (see
 * `holdInView`). Any hold of an earlier scroll ends.
 */
export function scrollWithin(
  body: HTMLElement | null,
  target: ScrollTarget,
  block: 'center' | 'start',
  smooth = false,
): void {
  const find = typeof target === 'function' ? target : () => target;
  releaseHold(body);
  const first = find();
  if (!body || !first) return;
  settleAround(first, body.getBoundingClientRect().height);
  // Drawing the blocks around it may have drawn the element's own block anew.
  const element = first.isConnected ? first : find();
  if (!element?.isConnected) return;
  body.scrollTo({
    top: body.scrollTop + scrollDelta(body, element, block),
    behavior: smooth ? 'smooth' : 'auto',
  });
  if (!smooth) holdInView(body, () => (element.isConnected ? element : find()), block);
}

function scrollDelta(body: HTMLElement, element: Element, block: 'center' | 'start'): number {
  const box = element.getBoundingClientRect();
  const frame = body.getBoundingClientRect();
  const offset = box.top - frame.top;
  return block === 'center' ? offset - (frame.height - box.height) / 2 : offset;
}

// Frames in a row the target must stay put before the body lets go of it. Counted in frames,
// not time: on two loaded cores one frame after such a scroll took 9 to 13 s, and the blocks
// drawn around the target only took their height after it.
const STILL_FRAMES = 20;
// The longest a body holds a target, should blocks keep moving it.
const HOLD_MS = 60_000;
// What the person does to scroll, click or type, anywhere in the window: it ends the hold.
const OWN_INPUT = ['wheel', 'pointerdown', 'touchstart', 'keydown'] as const;

const holds = new WeakMap<HTMLElement, () => void>();

/**
 * Keeps the target where the scroll put it while the heights around it change. In a long note
 * the blocks out of sight have a reserved height until drawn (lazyBlocks.ts, and the window's
 * `content-visibility`), and the window does not anchor scrolling. The target is put back on
 * every frame and every change of the content's size (before it is painted), until it stayed
 * put for `STILL_FRAMES` frames, the person scrolls, clicks or types, another scroll of ours
 * takes the body (`scrollWithin`, `releaseHold`), a scroll of someone else's moves the body by
 * more than its height, or the target is gone.
 */
function holdInView(
  body: HTMLElement,
  target: () => Element | null,
  block: 'center' | 'start',
): void {
  if (typeof requestAnimationFrame !== 'function') return;
  const until = Date.now() + HOLD_MS;
  let still = 0;
  let frame = 0;
  let done = false;
  let top = body.scrollTop;
  // False once the target is gone or someone else scrolled the body far away.
  const follow = (): boolean => {
    const element = target();
    if (!element?.isConnected) return false;
    if (Math.abs(body.scrollTop - top) > body.getBoundingClientRect().height) return false;
    const delta = scrollDelta(body, element, block);
    if (Math.abs(delta) >= 1) {
      body.scrollTop += delta;
      still = 0;
    }
    top = body.scrollTop;
    return true;
  };
  const observer =
    typeof ResizeObserver === 'function'
      ? new ResizeObserver(() => {
          if (!follow()) release();
        })
      : null;
  const content = target()?.closest('.ProseMirror');
  for (const element of [...body.children, ...(content ? [content] : [])])
    observer?.observe(element);
  const tick = () => {
    if (done) return;
    if (!follow() || ++still >= STILL_FRAMES || Date.now() > until) release();
    else frame = requestAnimationFrame(tick);
  };
  frame = requestAnimationFrame(tick);
  const release = () => {
    done = true;
    observer?.disconnect();
    cancelAnimationFrame(frame);
    for (const type of OWN_INPUT) window.removeEventListener(type, release, true);
    if (holds.get(body) === release) holds.delete(body);
  };
  for (const type of OWN_INPUT)
    window.addEventListener(type, release, { capture: true, passive: true });
  holds.set(body, release);
}

/** Ends the body's hold on a target: find closed, or a scroll of the pane's own. */
export function releaseHold(body: HTMLElement | null): void {
  if (body) holds.get(body)?.();
}
