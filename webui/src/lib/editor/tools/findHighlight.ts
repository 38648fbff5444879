// The find bar's marks in the rich editor: a decoration set the bar replaces, mapped through
// edits in between.
import { Extension } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import { Plugin, PluginKey, type EditorState } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import type { TextMatch, TextRun } from './findMatches';

export const FIND_HIGHLIGHT_KEY = new PluginKey<DecorationSet>('orvelleFindHighlight');

export const FindHighlight = Extension.create({
  name: 'findHighlight',
  addProseMirrorPlugins() {
    return [
      new Plugin<DecorationSet>({
        key: FIND_HIGHLIGHT_KEY,
        state: {
          init: () => DecorationSet.empty,
          apply: (tr, set) => {
            const next = tr.getMeta(FIND_HIGHLIGHT_KEY) as DecorationSet | undefined;
            if (next) return next;
            return tr.docChanged ? set.map(tr.mapping, tr.doc) : set;
          },
        },
        props: { decorations: (state) => FIND_HIGHLIGHT_KEY.getState(state) },
      }),
    ];
  },
});

/** The decorations of the drawn matches; `active` is the current one. */
export function matchDecorations(
  doc: PMNode,
  matches: readonly TextMatch[],
  active: TextMatch | null,
): DecorationSet {
  return DecorationSet.create(
    doc,
    matches.map((match) =>
      Decoration.inline(match.from, match.to, {
        class: match === active ? 'note-search-match note-search-active' : 'note-search-match',
      }),
    ),
  );
}

/** The searchable runs of the document: adjacent text of each text block. */
export function textRuns(state: EditorState): TextRun[] {
  const runs: TextRun[] = [];
  state.doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    let run: TextRun | null = null;
    node.forEach((child, offset) => {
      const start = pos + 1 + offset;
      if (child.isText) {
        if (run && run.start + run.text.length === start) run.text += child.text ?? '';
        else {
          run = { text: child.text ?? '', start };
          runs.push(run);
        }
      } else {
        run = null;
      }
    });
    return false;
  });
  return runs;
}
