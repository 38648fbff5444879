// The heavy blocks of a long note drawn only when they come near the screen. A table, list,
// quote or paragraph put in by a load slice starts as one box holding its text, about as tall: a
// 1 MB note's 4,000 blocks made 47,000 elements, each built by the view and styled by the
// window once, tables alone half of them. The box becomes the real block when it comes within
// a few screens of the view, when the selection reaches it, when find or a reveal points into
// it, or before printing. Nothing of the document changes: the box is only how the view shows
// the node for a while. Headings (the outline's) and code blocks (two elements) stay drawn.
import type { Node as PMNode } from '@tiptap/pm/model';
import { Plugin, PluginKey, type Transaction } from '@tiptap/pm/state';
import {
  Decoration,
  DecorationSet,
  type EditorView,
  type NodeView,
  type NodeViewConstructor,
  type ViewMutationRecord,
} from '@tiptap/pm/view';
import { withoutScrollKeeping } from './scrollKeeping';
import { blockLevel } from './blockLevelSet';

/** The class of a block's stand-in box. */
export const LAZY_BLOCK_CLASS = 'lazy-block';

/** The node types a load slice puts in as boxes (tables through their own view's wrapper). */
export const LAZY_TYPES: ReadonlySet<string> = new Set([
  'table',
  'paragraph',
  'bulletList',
  'orderedList',
  'taskList',
  'blockquote',
]);

// A block with this decoration spec is drawn for real.
const SHOWN = 'orvelleShown';
// A block the selection is in (laid out for real, see `selectedAround`).
const CARET = 'orvelleCaret';
// Positions whose top-level block must be drawn for real.
const SHOW_META = 'orvelleShowBlocks';
// How far beyond the scrolled body's edges a box is drawn, so a scroll rarely meets one.
const NEAR_PX = 1500;

// What the plugin holds: the decorations it draws, and the run of blocks a reveal laid out.
interface LazyState {
  set: DecorationSet;
  laidOut: DecorationSet;
}

const key = new PluginKey<LazyState>('orvelleLazyBlocks');
// The top-level blocks ([from, to] of each) a reveal lays out for real, replacing the last run.
const LAY_OUT_META = 'orvelleLayOut';
/** The class of a block laid out for real wherever it is (noteContent.css). */
export const LAID_OUT_CLASS = 'laid-out';

// The top-level nodes a load slice is putting in: only they start as boxes.
let slicing: WeakSet<PMNode> | null = null;

/** Runs `update`, in which the view builds these top-level nodes as boxes. */
export function withLazyBlocks(nodes: readonly PMNode[], update: () => void): void {
  slicing = new WeakSet(nodes);
  try {
    update();
  } finally {
    slicing = null;
  }
}

/** Marks a transaction so the top-level blocks at these positions are drawn for real. */
export function showBlocksAt(tr: Transaction, positions: readonly number[]): Transaction {
  const known = (tr.getMeta(SHOW_META) as number[] | undefined) ?? [];
  return tr.setMeta(SHOW_META, [...known, ...positions]);
}

/**
 * Draws the blocks at these positions for real now, if any is still a box. The view's own
 * scroll keeping is left out: it holds on to the element at the top of the screen, and when
 * that is a box being drawn it scrolled the note to a place of its own.
 */
export function showBlocks(view: EditorView, positions: readonly number[]): void {
  const boxes = boxesOf(view);
  if (!boxes || boxes.all.size === 0) return;
  const tr = showBlocksAt(view.state.tr, positions).setMeta('addToHistory', false);
  withoutScrollKeeping(view.dom, () => view.dispatch(tr));
}

// The boxes of one view and what tells when they come near. An IntersectionObserver with an
// entry for each box weighed every box again at each frame, each keystroke's too: the blocks
// near the screen are found from the layout instead, by a binary search over the top-level
// blocks, after a scroll or a change of the note's size (the held-back blocks of a load laid
// out, an edit, blocks drawn at their real height), once that frame is drawn: its layout is
// clean then, so reading it costs nothing, and a load slice is never measured.
interface Boxes {
  all: Set<LazyBox>;
  frame: number | null;
  timer: ReturnType<typeof setTimeout> | null;
  // The element the note scrolled in when last looked for.
  scroller: HTMLElement | null;
  resizes: ResizeObserver | null;
  print: () => void;
  onScroll: (event: Event) => void;
}

const views = new WeakMap<EditorView, Boxes>();
// The views by their element, for a reveal that knows only the element it goes to.
const viewOfDom = new WeakMap<Element, EditorView>();

const boxesOf = (view: EditorView): Boxes | undefined => views.get(view);

/** The element the note scrolls in. */
export function scrollParent(dom: HTMLElement): HTMLElement | null {
  for (let el = dom.parentElement; el; el = el.parentElement) {
    const { overflowY } = getComputedStyle(el);
    if (overflowY === 'auto' || overflowY === 'scroll') return el;
  }
  return null;
}

function showBoxes(view: EditorView, boxes: Iterable<LazyBox>): void {
  const positions: number[] = [];
  for (const box of boxes) {
    const pos = box.pos();
    if (pos !== undefined) positions.push(pos + 1);
  }
  if (positions.length && !view.isDestroyed) showBlocks(view, positions);
}

/**
 * The run `[from, to)` of blocks, in the page's order, that reach into `[top, bottom]`.
 * `edges(i)` gives a block's top and bottom, or null for one out of the layout: those only
 * follow the laid-out ones (the blocks held back while a long note still comes in), so the run
 * ends at the first.
 */
export function blocksWithin(
  count: number,
  edges: (index: number) => readonly [number, number] | null,
  top: number,
  bottom: number,
): [number, number] {
  let low = 0;
  let high = count;
  while (low < high) {
    const mid = (low + high) >> 1;
    const at = edges(mid);
    if (at && at[1] < top) low = mid + 1;
    else high = mid;
  }
  let end = low;
  for (let at = edges(end); end < count && at && at[0] <= bottom; at = edges(++end));
  return [low, end];
}

function edgesOf(element: Element | undefined): [number, number] | null {
  if (!element || element.getClientRects().length === 0) return null;
  const rect = element.getBoundingClientRect();
  return [rect.top, rect.bottom];
}

// Draws the boxes within the near margin of the scrolled body.
function drawNear(view: EditorView, boxes: Boxes): void {
  if (view.isDestroyed || !boxes.all.size || !view.dom.isConnected) return;
  // A note of no height is not laid out (a hidden pane, or a page without a layout engine).
  if (view.dom.getBoundingClientRect().height === 0) return;
  if (!boxes.scroller?.contains(view.dom)) boxes.scroller = scrollParent(view.dom);
  const screen = boxes.scroller?.getBoundingClientRect() ?? { top: 0, bottom: window.innerHeight };
  const blocks = view.dom.children;
  const [from, to] = blocksWithin(
    blocks.length,
    (index) => edgesOf(blocks[index]),
    screen.top - NEAR_PX,
    screen.bottom + NEAR_PX,
  );
  const near: LazyBox[] = [];
  for (let index = from; index < to; index++) {
    const box = boxOf.get(blocks[index]!);
    if (box) near.push(box);
  }
  showBoxes(view, near);
}

// One look a frame, after it is drawn.
function lookSoon(view: EditorView, boxes: Boxes): void {
  if (boxes.frame !== null || boxes.timer !== null || !boxes.all.size) return;
  const look = () => {
    boxes.frame = null;
    boxes.timer = setTimeout(() => {
      boxes.timer = null;
      drawNear(view, boxes);
    }, 0);
  };
  if (typeof requestAnimationFrame === 'function') boxes.frame = requestAnimationFrame(look);
  else look();
}

function boxesFor(view: EditorView): Boxes {
  let boxes = views.get(view);
  if (!boxes) {
    const made: Boxes = {
      all: new Set(),
      frame: null,
      timer: null,
      scroller: null,
      resizes: null,
      print: () => showBoxes(view, [...made.all]),
      // Scrolls do not bubble: this listens on the document for the body's, wherever the
      // editor is moved.
      onScroll: (event) => {
        const target = event.target;
        if (target instanceof Node && target.contains(view.dom)) lookSoon(view, made);
      },
    };
    boxes = made;
    views.set(view, boxes);
    document.addEventListener('scroll', made.onScroll, { capture: true, passive: true });
    if (typeof ResizeObserver === 'function') {
      made.resizes = new ResizeObserver(() => lookSoon(view, made));
      made.resizes.observe(view.dom);
    }
  }
  return boxes;
}

function forget(view: EditorView): void {
  const boxes = boxesOf(view);
  if (!boxes) return;
  document.removeEventListener('scroll', boxes.onScroll, { capture: true });
  boxes.resizes?.disconnect();
  if (boxes.frame !== null) cancelAnimationFrame(boxes.frame);
  if (boxes.timer !== null) clearTimeout(boxes.timer);
  views.delete(view);
}

const boxOf = new WeakMap<Element, LazyBox>();

// About the drawn block's height: a table's rows of one line with their padding and border,
// or the lines of its text blocks, and the block's margins.
function boxHeight(node: PMNode): string {
  if (node.type.name === 'table') return `calc(${node.childCount} * 2.2em + 1.2em)`;
  let lines = 0;
  node.descendants((child) => {
    if (!child.isTextblock) return true;
    lines += Math.max(1, Math.ceil(child.content.size / CHARACTERS_A_LINE));
    return false;
  });
  return `calc(${lines} * 1.6em + 1em)`;
}

const CHARACTERS_A_LINE = 90;

/** The stand-in of a block not drawn yet: no content of the view's, so it builds none of it. */
class LazyBox implements NodeView {
  readonly dom: HTMLElement;

  constructor(
    private node: PMNode,
    private readonly view: EditorView,
    readonly pos: () => number | undefined,
  ) {
    this.dom = document.createElement('div');
    this.dom.className = LAZY_BLOCK_CLASS;
    this.draw(node);
    boxOf.set(this.dom, this);
    // The note's growing size, once the slices are laid out, brings the first look.
    boxesFor(view).all.add(this);
  }

  update(node: PMNode, decorations: readonly Decoration[]): boolean {
    if (node.type !== this.node.type || isShown(decorations)) return false;
    this.node = node;
    this.draw(node);
    return true;
  }

  // The block's text, one run without its marks: the page's text stays the note's own (for
  // reading aloud, and what tests and tools read off the page).
  private draw(node: PMNode): void {
    this.dom.style.height = boxHeight(node);
    this.dom.textContent = node.textContent;
  }

  ignoreMutation(_mutation: ViewMutationRecord): boolean {
    return true;
  }

  destroy(): void {
    boxesOf(this.view)?.all.delete(this);
  }
}

const isShown = (decorations: readonly Decoration[]) =>
  decorations.some((d) => (d.spec as Record<string, unknown>)[SHOWN] === true);

/** What the view asks to build a node's real view. */
export interface NodeViewArgs {
  node: PMNode;
  view: EditorView;
  getPos: () => number | undefined;
  decorations: readonly Decoration[];
}

const startsAsBox = (node: PMNode, decorations: readonly Decoration[]) =>
  slicing?.has(node) === true && !isShown(decorations);

/**
 * Wraps a node view maker: a top-level node put in by a load slice starts as a box unless it
 * is to be drawn already; any other one, and a box once shown, is built by `real`.
 */
export function lazyNodeView<A extends NodeViewArgs>(
  real: (args: A) => NodeView,
): (args: A) => NodeView {
  return (args) =>
    startsAsBox(args.node, args.decorations)
      ? new LazyBox(args.node, args.view, args.getPos)
      : real(args);
}

// The types the view draws itself: a box, or no view of ours (the view's own drawing).
function defaultViews(): Record<string, NodeViewConstructor> {
  const views: Record<string, NodeViewConstructor> = {};
  for (const name of LAZY_TYPES) {
    if (name === 'table') continue;
    views[name] = (node, view, getPos, decorations) =>
      startsAsBox(node, decorations)
        ? new LazyBox(node, view, getPos)
        : (undefined as unknown as NodeView);
  }
  return views;
}

// The top-level blocks around a position: the one it is in, or both it lies between.
function blocksAround(doc: PMNode, pos: number): [PMNode, number][] {
  const at = Math.max(0, Math.min(pos, doc.content.size));
  const $at = doc.resolve(at);
  if ($at.depth >= 1) return [[$at.node(1), $at.before(1)]];
  const around: [PMNode, number][] = [];
  if ($at.nodeBefore) around.push([$at.nodeBefore, at - $at.nodeBefore.nodeSize]);
  if ($at.nodeAfter) around.push([$at.nodeAfter, at]);
  return around;
}

// The top-level block of a lazy type around a position, as a decoration that draws it.
function shownAround(doc: PMNode, pos: number, into: Decoration[]): void {
  for (const [node, from] of blocksAround(doc, pos)) {
    if (!LAZY_TYPES.has(node.type.name) || into.some((d) => d.from === from)) continue;
    into.push(Decoration.node(from, from + node.nodeSize, {}, { [SHOWN]: true }));
  }
}

// The blocks the selection's ends are in are drawn and laid out for real. WebKit places a caret
// set in a block it skips (`content-visibility`, off the screen of a long note) at a position of
// its own: Ctrl+End showed the caret at the end, and the next key went in at the start of the
// last paragraph.
function selectedAround(doc: PMNode, pos: number, into: Decoration[]): void {
  for (const [node, from] of blocksAround(doc, pos)) {
    if (into.some((d) => d.from === from)) continue;
    const spec = LAZY_TYPES.has(node.type.name)
      ? { [SHOWN]: true, [CARET]: true }
      : { [CARET]: true };
    into.push(Decoration.node(from, from + node.nodeSize, { class: LAID_OUT_CLASS }, spec));
  }
}

// The same top-level blocks, drawn or laid out the same way, in both lists.
function sameBlocks(a: readonly Decoration[], b: readonly Decoration[]): boolean {
  if (a.length !== b.length) return false;
  const spans = (list: readonly Decoration[]) =>
    list
      .map((d) => {
        const spec = d.spec as Record<string, unknown>;
        return `${d.from}:${d.to}:${spec[SHOWN] === true}:${spec[CARET] === true}`;
      })
      .sort();
  const left = spans(a);
  const right = spans(b);
  return left.every((span, i) => span === right[i]);
}

/**
 * Draws for real the blocks the selection touches and those a transaction asks for; prints
 * every block drawn. In a long note (`longNote`, where blocks off the screen are skipped) the
 * blocks the selection is in are laid out for real too.
 */
export function lazyBlocks(longNote: () => boolean = () => false): Plugin<LazyState> {
  return new Plugin<LazyState>({
    key,
    state: {
      init: () => ({ set: DecorationSet.empty, laidOut: DecorationSet.empty }),
      apply: (tr, old) => {
        const asked = (tr.getMeta(SHOW_META) as number[] | undefined) ?? [];
        const run = tr.getMeta(LAY_OUT_META) as [number, number][] | undefined;
        const { doc, selection } = tr;
        const laidOut = run
          ? DecorationSet.create(
              doc,
              run.map(([from, to]) => Decoration.node(from, to, { class: LAID_OUT_CLASS })),
            )
          : tr.docChanged
            ? old.laidOut.map(tr.mapping, doc)
            : old.laidOut;
        const shown: Decoration[] = [];
        if (longNote()) {
          selectedAround(doc, selection.from, shown);
          selectedAround(doc, selection.to, shown);
        } else {
          for (const pos of [selection.from, selection.to]) shownAround(doc, pos, shown);
        }
        for (const pos of asked) shownAround(doc, pos, shown);
        const all = laidOut === DecorationSet.empty ? shown : [...shown, ...laidOut.find()];
        if (!all.length) {
          return old.set === DecorationSet.empty && laidOut === old.laidOut
            ? old
            : { set: DecorationSet.empty, laidOut };
        }
        // Typing in a block keeps the same blocks drawn: the old set, mapped, is the one a new
        // set would be, without a new set's pass over every top-level block.
        const mapped = tr.docChanged ? old.set.map(tr.mapping, doc) : old.set;
        if (sameBlocks(mapped.find(), all)) {
          return mapped === old.set && laidOut === old.laidOut ? old : { set: mapped, laidOut };
        }
        return { set: DecorationSet.create(doc, all), laidOut };
      },
    },
    props: {
      decorations: (state) => blockLevel(key.getState(state)?.set),
      nodeViews: defaultViews(),
    },
    view: (view) => {
      const print = () => boxesOf(view)?.print();
      window.addEventListener('beforeprint', print);
      viewOfDom.set(view.dom, view);
      return {
        destroy: () => {
          window.removeEventListener('beforeprint', print);
          viewOfDom.delete(view.dom);
          forget(view);
        },
      };
    },
  });
}

// The most blocks looked at on each side of a target: without a layout (tests) every height is 0.
const AROUND_MAX = 400;

/**
 * Makes the layout around `element` final before a scroll brings it to the screen: the boxes
 * within the near margin of the screen it will show on are drawn, and every top-level block
 * there is laid out for real instead of at its reserved height until it comes near the screen
 * (`content-visibility`, noteContent.css). Drawn after the scroll, on a loaded machine seconds
 * later, they pushed the target out of sight. `screen` is the scrolling body's height. The
 * run stays laid out until the next call for the same note (the blocks keep their sizes).
 */
export function settleAround(element: Element, screen: number): void {
  const dom = element.closest('.ProseMirror');
  const view = dom ? viewOfDom.get(dom) : undefined;
  if (!view || view.isDestroyed) return;
  const reach = NEAR_PX + screen;
  for (let pass = 0; pass < 4 && element.isConnected; pass++) {
    let block: Element = element;
    while (block.parentElement && block.parentElement !== dom) block = block.parentElement;
    if (block.parentElement !== dom) return;
    const run = [block];
    const boxes: LazyBox[] = [];
    for (const step of ['previousElementSibling', 'nextElementSibling'] as const) {
      let height = 0;
      let count = 0;
      for (let at = block[step]; at && height < reach && count < AROUND_MAX; at = at[step]) {
        count += 1;
        height += at.getBoundingClientRect().height;
        run.push(at);
        const box = boxOf.get(at);
        if (box) boxes.push(box);
      }
    }
    layOut(view, run);
    if (!boxes.length) return;
    showBoxes(view, boxes);
  }
}

// Lays out these top-level blocks for real, whatever their distance from the screen: a class
// of the view's own decorations (a rule on the blocks' places made the window count siblings at
// every change, and the view takes a class put on its elements by others for an edit).
function layOut(view: EditorView, elements: readonly Element[]): void {
  const run: [number, number][] = [];
  const { doc } = view.state;
  for (const element of elements) {
    let at: number;
    try {
      at = view.posAtDOM(element, 0);
    } catch {
      continue;
    }
    // Inside a block's content, or just before a box (a view of no content).
    const $at = doc.resolve(at);
    const pos = $at.depth >= 1 ? $at.before(1) : at;
    const node = $at.depth >= 1 ? $at.node(1) : $at.nodeAfter;
    if (node && !run.some(([from]) => from === pos)) run.push([pos, pos + node.nodeSize]);
  }
  const tr = view.state.tr.setMeta(LAY_OUT_META, run).setMeta('addToHistory', false);
  withoutScrollKeeping(view.dom, () => view.dispatch(tr));
}
