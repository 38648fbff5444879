// Empty inline boxes between the top-level blocks of a long note. WebKitGTK 2.50 lays out an
// unbroken run of block siblings that leave their content undrawn (`content-visibility: auto`)
// in time that grows with the square of the run: a 1 MB note of 4,000 blocks took 1.4 s to
// lay out, and about as long again on the next frame. An inline box among them puts an
// anonymous block there, which ends the run; one every few blocks brings that layout to
// about 50 ms. The boxes have no size, hold no caret and are no part of the document.
import type { Node as PMNode } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import { blockLevel } from './blockLevelSet';

/** One box before every this many top-level blocks. */
export const RUN_BREAK_EVERY = 16;
export const RUN_BREAK_CLASS = 'block-run-break';

interface RunBreaks {
  on: boolean;
  set: DecorationSet;
}

const key = new PluginKey<RunBreaks>('orvelleRunBreaks');

function runBreak(): HTMLElement {
  const box = document.createElement('span');
  box.className = RUN_BREAK_CLASS;
  // Nothing typed can land in it: the view ignores what changes inside a widget.
  box.contentEditable = 'false';
  return box;
}

/** The positions between top-level blocks where a box stands. */
export function runBreakPositions(doc: PMNode, every = RUN_BREAK_EVERY): number[] {
  const positions: number[] = [];
  let pos = 0;
  for (let i = 0; i < doc.childCount; i++) {
    if (i > 0 && i % every === 0) positions.push(pos);
    pos += doc.child(i).nodeSize;
  }
  return positions;
}

function breaksOf(doc: PMNode): DecorationSet {
  return DecorationSet.create(
    doc,
    runBreakPositions(doc).map((pos) =>
      Decoration.widget(pos, runBreak, { side: -1, ignoreSelection: true, key: 'run-break' }),
    ),
  );
}

/**
 * The boxes of a document for which `active` holds when its state is made. An edit inside
 * blocks maps them along; one that adds or removes blocks places them again, so none is left
 * inside a block two blocks were joined into.
 */
export function blockRunBreaks(active: () => boolean): Plugin<RunBreaks> {
  return new Plugin<RunBreaks>({
    key,
    state: {
      init: (_config, state) =>
        active() ? { on: true, set: breaksOf(state.doc) } : { on: false, set: DecorationSet.empty },
      apply: (tr, breaks, before) => {
        if (!tr.docChanged || !breaks.on) return breaks;
        if (tr.doc.childCount !== before.doc.childCount) return { on: true, set: breaksOf(tr.doc) };
        return { on: true, set: breaks.set.map(tr.mapping, tr.doc) };
      },
    },
    props: {
      decorations: (state) => blockLevel(key.getState(state)?.set),
    },
  });
}
