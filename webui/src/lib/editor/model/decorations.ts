// Decorations read from the document's text: colour swatches before CSS colours, dimmed task
// metadata and copy buttons on code blocks. Each one depends only on the top-level block it
// sits in, so an edit maps the set and builds again only the blocks it touched: a keystroke in
// a long note costs one block, not the note.
import { Extension } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view';
import { translateNow } from '$lib/i18n';
import { changedRanges } from './codeHighlight';
import { blockLevel } from './blockLevelSet';

/** Adds the decorations of one node; false skips its children. */
type Visit = (node: PMNode, pos: number, out: Decoration[]) => boolean | void;

function blockDecorations(block: PMNode, pos: number, visit: Visit, out: Decoration[]): void {
  if (visit(block, pos, out) === false) return;
  block.descendants((node, rel) => visit(node, pos + 1 + rel, out));
}

function documentDecorations(doc: PMNode, visit: Visit): Decoration[] {
  const out: Decoration[] = [];
  doc.forEach((block, offset) => blockDecorations(block, offset, visit, out));
  return out;
}

function blockwiseDecorations(name: string, visit: Visit): Plugin {
  const key = new PluginKey<DecorationSet>(name);
  return new Plugin<DecorationSet>({
    key,
    state: {
      init: (_config, state) =>
        DecorationSet.create(state.doc, documentDecorations(state.doc, visit)),
      apply(tr, set) {
        if (!tr.docChanged) return set;
        const mapped = set.map(tr.mapping, tr.doc);
        const { doc } = tr;
        const size = doc.content.size;
        const redone = new Set<number>();
        // One removal and one addition for the whole change: a slice of a long note puts in
        // hundreds of blocks, and each change of the set rebuilds its path from the root.
        const stale: Decoration[] = [];
        const added: Decoration[] = [];
        for (const [from, to] of changedRanges(tr)) {
          // The blocks on both sides of the change too: a deletion joins or shifts them.
          doc.nodesBetween(Math.max(0, from - 1), Math.min(size, to + 1), (block, pos) => {
            if (redone.has(pos)) return false;
            redone.add(pos);
            const end = pos + block.nodeSize;
            // A widget at the block's end belongs to the next block.
            for (const d of mapped.find(pos, end)) if (d.from >= pos && d.from < end) stale.push(d);
            blockDecorations(block, pos, visit, added);
            return false;
          });
        }
        if (!stale.length && !added.length) return mapped;
        return mapped.remove(stale).add(doc, added);
      },
    },
    props: {
      decorations(state) {
        return blockLevel(key.getState(state));
      },
    },
  });
}

const COLOR_LITERAL =
  /#(?:[0-9a-fA-F]{8}|[0-9a-fA-F]{6}|[0-9a-fA-F]{4}|[0-9a-fA-F]{3})\b|(?:rgba?|hsla?)\([^)\n]{1,64}\)/g;

function acceptedColor(text: string): boolean {
  if (typeof CSS === 'undefined' || typeof CSS.supports !== 'function') return true;
  return CSS.supports('color', text);
}

// Every colour literal has one of these; most text has neither, and matching each text node of
// a long note's slices took about 60 ms of its load.
const COLOR_MARK = /[#(]/;

const swatchVisit: Visit = (node, pos, out) => {
  if (!node.isText || !node.text || !COLOR_MARK.test(node.text)) return;
  for (const match of node.text.matchAll(COLOR_LITERAL)) {
    if (!acceptedColor(match[0])) continue;
    const color = match[0];
    // The key lets a recomputation keep the swatches already drawn.
    out.push(
      Decoration.widget(
        pos + match.index,
        () => {
          const swatch = document.createElement('span');
          swatch.className = 'color-swatch';
          swatch.style.background = color;
          return swatch;
        },
        { key: `swatch ${color}` },
      ),
    );
  }
};

/** Where colour literals start in the document's text. */
export function colorSwatches(doc: PMNode): Decoration[] {
  return documentDecorations(doc, swatchVisit);
}

const TASK_META = /(^|\s)(!(?:high|medium|med|low)\b|due:\d{4}-\d{2}-\d{2}\b)/gi;
// What every token starts with, for the text that has none.
const TASK_MARK = /!|due:/i;

// Neither a task item nor a code block sits in a paragraph or heading: their text is not
// walked, which was most of a long note's nodes at each load slice.
const taskMetaVisit: Visit = (node, pos, out) => {
  if (node.type.name !== 'taskItem') return !node.isTextblock;
  node.descendants((child, offset) => {
    if (!child.isText || !child.text || !TASK_MARK.test(child.text)) return;
    for (const match of child.text.matchAll(TASK_META)) {
      const from = pos + 1 + offset + match.index + (match[1] ?? '').length;
      out.push(Decoration.inline(from, from + (match[2] ?? '').length, { class: 'task-meta-dim' }));
    }
  });
  return false;
};

/** Priority and due-date tokens inside task items. */
export function taskMetaRanges(doc: PMNode): Decoration[] {
  return documentDecorations(doc, taskMetaVisit);
}

const copyButtonVisit: Visit = (node, pos, out) => {
  if (node.type.name !== 'codeBlock') return !node.isTextblock;
  out.push(
    Decoration.widget(pos, copyButton, { side: -1, ignoreSelection: true, key: 'code-copy' }),
  );
  return false;
};

/** The copy buttons before code blocks. */
export function codeCopyButtons(doc: PMNode): Decoration[] {
  return documentDecorations(doc, copyButtonVisit);
}

/** The colour swatch decorations. */
export const ColorSwatch = Extension.create({
  name: 'colorSwatch',
  addProseMirrorPlugins() {
    return [blockwiseDecorations('colorSwatch', swatchVisit)];
  },
});

/** The dimmed task metadata. */
export const TaskMetaDim = Extension.create({
  name: 'taskMetaDim',
  addProseMirrorPlugins() {
    return [blockwiseDecorations('taskMetaDim', taskMetaVisit)];
  },
});

/** Copy buttons before code blocks. */
export const CodeBlockCopyButton = Extension.create({
  name: 'codeBlockCopyButton',
  addProseMirrorPlugins() {
    return [blockwiseDecorations('codeBlockCopyButton', copyButtonVisit)];
  },
});

const SVG = 'http://www.w3.org/2000/svg';

// Drawn, not a glyph: the interface's fonts have no copy sign, which showed as a missing-glyph box.
function icon(shapes: [string, Record<string, string>][]): SVGSVGElement {
  const svg = document.createElementNS(SVG, 'svg');
  for (const [name, value] of Object.entries({
    viewBox: '0 0 24 24',
    width: '14',
    height: '14',
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': '2',
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
    'aria-hidden': 'true',
  }))
    svg.setAttribute(name, value);
  for (const [tag, attributes] of shapes) {
    const shape = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attributes)) shape.setAttribute(name, value);
    svg.append(shape);
  }
  return svg;
}
const copyIcon = () =>
  icon([
    ['rect', { x: '8', y: '8', width: '14', height: '14', rx: '2' }],
    ['path', { d: 'M4 16c-1.1 0-2-.9-2-2V4c0-1.1.9-2 2-2h10c1.1 0 2 .9 2 2' }],
  ]);
const doneIcon = () => icon([['path', { d: 'M20 6 9 17l-5-5' }]]);

// The button reads its block's text when pressed, so a kept button never copies stale text.
function copyButton(view: EditorView, getPos: () => number | undefined): HTMLElement {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'code-copy-btn';
  button.title = translateNow('editor.copyCode');
  button.contentEditable = 'false';
  button.setAttribute('aria-label', button.title);
  button.replaceChildren(copyIcon());
  button.addEventListener('mousedown', (event) => event.preventDefault());
  button.addEventListener('click', (event) => {
    event.preventDefault();
    const pos = getPos();
    const text = pos === undefined ? '' : (view.state.doc.nodeAt(pos)?.textContent ?? '');
    navigator.clipboard.writeText(text).then(
      () => {
        button.classList.add('copied');
        button.replaceChildren(doneIcon());
        setTimeout(() => {
          button.classList.remove('copied');
          button.replaceChildren(copyIcon());
        }, 1500);
      },
      (error: unknown) => console.error('Failed to copy code:', error),
    );
  });
  return button;
}
