// Syntax colouring of code blocks. A block is coloured once per content and language (the
// colouring is kept with the node), and an edit colours again only the blocks it touched, so
// typing in a long note does not run the highlighter over every code block. The highlighter comes
// on first need: until it is in, code shows uncoloured, then is coloured as after a long load.
import CodeBlock, { type CodeBlockOptions } from '@tiptap/extension-code-block';
import type { Node as PMNode } from '@tiptap/pm/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import { highlighter, type Highlighter } from './highlighter';
import type { LazyLibrary } from './lazyLibrary';
import { withoutScrollKeeping } from './scrollKeeping';
import { blockLevel } from './blockLevelSet';

/** One coloured run, as offsets into the block's text. */
interface Span {
  from: number;
  to: number;
  className: string;
}

interface HastNode {
  type: string;
  value?: string;
  properties?: { className?: string[] };
  children?: HastNode[];
}

function flatten(nodes: HastNode[], classes: string[], at: { pos: number }, out: Span[]): void {
  for (const node of nodes) {
    if (node.type === 'text') {
      const length = node.value?.length ?? 0;
      if (classes.length && length) {
        out.push({ from: at.pos, to: at.pos + length, className: classes.join(' ') });
      }
      at.pos += length;
    } else if (node.children) {
      flatten(node.children, [...classes, ...(node.properties?.className ?? [])], at, out);
    }
  }
}

const spanCache = new WeakMap<PMNode, Span[]>();

/** The coloured runs of one code block; none, and nothing kept, while the highlighter is away. */
export function codeSpans(node: PMNode, highlighter: Highlighter | null, fallback: string): Span[] {
  const known = spanCache.get(node);
  if (known) return known;
  if (!highlighter) return [];
  const language = (node.attrs.language as string | null) || fallback;
  const text = node.textContent;
  const spans: Span[] = [];
  // Only a language of the list is coloured; guessing one would colour prose and data.
  if (highlighter.registered(language)) {
    flatten(highlighter.highlight(language, text).children, [], { pos: 0 }, spans);
  }
  spanCache.set(node, spans);
  return spans;
}

function blockDecorations(
  node: PMNode,
  pos: number,
  highlighter: Highlighter | null,
  fallback: string,
): Decoration[] {
  return codeSpans(node, highlighter, fallback).map((span) =>
    Decoration.inline(pos + 1 + span.from, pos + 1 + span.to, { class: span.className }),
  );
}

/** The ranges of the new document that a transaction wrote. */
export function changedRanges(tr: Transaction): [number, number][] {
  const ranges: [number, number][] = [];
  const maps = tr.mapping.maps;
  maps.forEach((map, index) => {
    map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
      let from = newStart;
      let to = newEnd;
      for (let later = index + 1; later < maps.length; later++) {
        from = maps[later]!.map(from, -1);
        to = maps[later]!.map(to, 1);
      }
      ranges.push([from, to]);
    });
  });
  return ranges;
}

/** The colouring of the document, and whether code put in by a long note's slices waits for it. */
interface Colouring {
  set: DecorationSet;
  later: boolean;
}

/** A later step's colouring of code blocks put in uncoloured, and whether more wait. */
interface LaterStep {
  decorations: Decoration[];
  more: boolean;
}

const highlightKey = new PluginKey<Colouring>('codeHighlight');

/** Code put in by a long note's slices still waits for its colours. */
export function colouringWaits(state: EditorState): boolean {
  return highlightKey.getState(state)?.later === true;
}

/** Code blocks coloured per later step: a step runs between frames, after the load. */
export const LATER_BLOCKS = 40;

/** When code put in is coloured after the load instead of at once. */
export interface ColourLater {
  /** The transaction puts in a slice of a long note. */
  slice(tr: Transaction): boolean;
  /** A long note is still coming in. */
  loading(): boolean;
}

function hasCode(doc: PMNode, name: string): boolean {
  let found = false;
  doc.descendants((node) => {
    if (found) return false;
    if (node.type.name === name) found = true;
    return !found && !node.isTextblock;
  });
  return found;
}

function highlightPlugin(
  name: string,
  library: LazyLibrary<Highlighter>,
  fallback: string,
  later: ColourLater | null,
): Plugin {
  const highlighter = () => library.current;
  // The next blocks waiting for their colours, up to LATER_BLOCKS read anew; false when none.
  const nextStep = (state: { doc: PMNode }, set: DecorationSet): LaterStep | false => {
    const decorations: Decoration[] = [];
    let read = 0;
    let more = false;
    state.doc.descendants((node, pos) => {
      if (more) return false;
      if (node.type.name !== name) return !node.isTextblock;
      const known = spanCache.has(node);
      if (
        known &&
        (codeSpans(node, highlighter(), fallback).length === 0 ||
          set.find(pos, pos + node.nodeSize).length > 0)
      )
        return false;
      if (!known && read === LATER_BLOCKS) {
        more = true;
        return false;
      }
      if (!known) read++;
      decorations.push(...blockDecorations(node, pos, highlighter(), fallback));
      return false;
    });
    return read === 0 && decorations.length === 0 ? false : { decorations, more };
  };
  return new Plugin<Colouring>({
    key: highlightKey,
    state: {
      init: (_config, { doc }) => {
        const out: Decoration[] = [];
        doc.descendants((node, pos) => {
          if (node.type.name !== name) return !node.isTextblock;
          out.push(...blockDecorations(node, pos, highlighter(), fallback));
          return false;
        });
        return { set: DecorationSet.create(doc, out), later: false };
      },
      apply(tr, { set, later: waiting }) {
        const step = tr.getMeta(highlightKey) as LaterStep | undefined;
        if (step) return { set: set.add(tr.doc, step.decorations), later: step.more };
        if (!tr.docChanged) return { set, later: waiting };
        let next = set.map(tr.mapping, tr.doc);
        // A slice of a long note is coloured after the load: most of it is out of sight, and
        // colouring it held each slice and made the load's one layout lay out every run.
        if (later?.slice(tr)) return { set: next, later: true };
        const size = tr.doc.content.size;
        for (const [from, to] of changedRanges(tr)) {
          const start = Math.max(0, from - 1);
          const end = Math.min(size, to + 1);
          const added: Decoration[] = [];
          tr.doc.nodesBetween(start, end, (node, pos) => {
            if (node.type.name === name) {
              next = next.remove(next.find(pos, pos + node.nodeSize));
              added.push(...blockDecorations(node, pos, highlighter(), fallback));
              return false;
            }
            return !node.isTextblock;
          });
          if (added.length) next = next.add(tr.doc, added);
        }
        return { set: next, later: waiting };
      },
    },
    view: (view) => {
      let frame: number | null = null;
      let timer: ReturnType<typeof setTimeout> | null = null;
      const run = () => {
        timer = null;
        const colouring = highlightKey.getState(view.state);
        if (view.isDestroyed || !colouring?.later) return;
        if (later?.loading()) return schedule();
        // Colouring without the highlighter would keep nothing; its arrival starts again.
        if (!library.current) return;
        const step = nextStep(view.state, colouring.set);
        const tr = view.state.tr
          .setMeta(highlightKey, step || { decorations: [], more: false })
          .setMeta('addToHistory', false);
        // Coloured runs of monospace text keep every block's height.
        withoutScrollKeeping(view.dom, () => view.dispatch(tr));
      };
      // Each step after a frame, so keys and the frames they draw go first.
      const schedule = () => {
        if (frame !== null || timer !== null) return;
        frame = requestAnimationFrame(() => {
          frame = null;
          timer = setTimeout(run, 0);
        });
      };
      // Blocks drawn before the highlighter came are coloured by the later steps, 40 a frame.
      const arrived = () => {
        if (view.isDestroyed) return;
        const tr = view.state.tr
          .setMeta(highlightKey, { decorations: [], more: true } satisfies LaterStep)
          .setMeta('addToHistory', false);
        view.dispatch(tr);
      };
      const stopWaiting = library.current ? () => {} : library.onArrival(arrived);
      const ask = (doc: PMNode) => {
        if (!library.current && hasCode(doc, name)) void library.load().catch(() => {});
      };
      ask(view.state.doc);
      return {
        update: (_view, before) => {
          if (view.state.doc !== before.doc) ask(view.state.doc);
          if (highlightKey.getState(view.state)?.later) schedule();
        },
        destroy: () => {
          stopWaiting();
          if (frame !== null) cancelAnimationFrame(frame);
          if (timer !== null) clearTimeout(timer);
        },
      };
    },
    props: {
      decorations: (state) => blockLevel(highlightKey.getState(state)?.set),
    },
  });
}

/** Options of the coloured code block. */
export interface HighlightedCodeBlockOptions extends CodeBlockOptions {
  highlighter: LazyLibrary<Highlighter>;
  /** Colour the code of a long note's slices after its load; null colours it at once. */
  colourLater: ColourLater | null;
}

/** The framework's code block with incremental syntax colouring. */
export const HighlightedCodeBlock = CodeBlock.extend<HighlightedCodeBlockOptions>({
  addOptions() {
    return { ...this.parent!(), highlighter, colourLater: null };
  },
  addProseMirrorPlugins() {
    // The framework's own plugins of the block, named directly: an extension built on this one
    // inherits this function, and its parent chain would add the keyed plugin twice.
    const base = CodeBlock.config.addProseMirrorPlugins;
    return [
      ...(base ? base.call(this as never) : []),
      highlightPlugin(
        this.name,
        this.options.highlighter,
        this.options.defaultLanguage ?? 'text',
        this.options.colourLater,
      ),
    ];
  },
});
