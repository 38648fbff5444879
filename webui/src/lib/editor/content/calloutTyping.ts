// Callouts made by typing: Enter after `>[!type] title` on a paragraph of its own, and plain
// text pasted with a quoted marker line.
import { Extension } from '@tiptap/core';
import type { Node as PMNode, Schema } from '@tiptap/pm/model';
import { Plugin, PluginKey, TextSelection, type Transaction } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { parseCalloutMarker, type CalloutMarker } from './callouts';

const QUOTED = /^>\s*(.*)$/s;
const QUOTED_MARKER_START = /^>\s*\[!/;

function calloutNode(schema: Schema, marker: CalloutMarker, paragraphs: PMNode[]): PMNode {
  return schema.nodes.callout!.create(
    {
      type: marker.type,
      title: marker.title,
      foldable: marker.foldable,
      folded: marker.folded,
    },
    paragraphs.length ? paragraphs : [schema.nodes.paragraph!.create()],
  );
}

// Puts the caret at the start of the first text block of the inserted callout.
function caretInto(tr: Transaction, callout: PMNode): Transaction {
  let at = -1;
  tr.doc.descendants((node, pos) => {
    if (at >= 0) return false;
    if (node === callout) at = pos;
    return at < 0;
  });
  if (at >= 0) tr.setSelection(TextSelection.near(tr.doc.resolve(at + 1)));
  return tr;
}

/** The callout a pasted text stands for, or null when the paste is left to the editor. */
export function calloutFromPlainText(schema: Schema, text: string): PMNode | null {
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  const start = lines.findIndex((line) => QUOTED_MARKER_START.test(line));
  if (start < 0) return null;
  // Text before the marker line would be lost by the replacement; such a paste stays a
  // plain paste.
  if (lines.slice(0, start).some((line) => line.trim() !== '')) return null;
  const marker = parseCalloutMarker(lines[start]!.slice(1));
  if (!marker) return null;
  const body = lines.slice(start + 1).map((line) => line.replace(/^> ?/, ''));
  while (body.length && body[body.length - 1]!.trim() === '') body.pop();
  const paragraphs = body.map((line) =>
    schema.nodes.paragraph!.create(null, line === '' ? null : schema.text(line)),
  );
  return calloutNode(schema, marker, paragraphs);
}

function handlePaste(view: EditorView, event: ClipboardEvent): boolean {
  const text = event.clipboardData?.getData('text/plain') ?? '';
  if (!text || !view.editable) return false;
  const { state } = view;
  const { $from, to, empty } = state.selection;
  if ($from.parent.type.spec.code) return false;
  const callout = calloutFromPlainText(state.schema, text);
  if (!callout) return false;
  const tr = state.tr;
  const parent = $from.parent;
  if (empty && parent.type.name === 'paragraph' && parent.content.size === 0) {
    tr.replaceWith($from.before(), $from.after(), callout);
  } else {
    tr.setSelection(TextSelection.create(tr.doc, to)).replaceSelectionWith(callout);
  }
  view.dispatch(caretInto(tr, callout).scrollIntoView().setMeta('uiEvent', 'paste'));
  return true;
}

/** The Enter and paste handling that turns typed markers into callouts. */
export const CalloutTyping = Extension.create({
  name: 'calloutTyping',
  addKeyboardShortcuts() {
    return {
      Enter: () => {
        const { state, view } = this.editor;
        const { selection } = state;
        if (!selection.empty) return false;
        const { $from } = selection;
        const parent = $from.parent;
        if ($from.depth !== 1 || parent.type.name !== 'paragraph') return false;
        if ($from.parentOffset !== parent.content.size) return false;
        const quoted = QUOTED.exec(parent.textContent);
        const marker = quoted ? parseCalloutMarker(quoted[1]!) : null;
        if (!marker) return false;
        const callout = calloutNode(state.schema, marker, []);
        const tr = state.tr.replaceWith($from.before(), $from.after(), callout);
        view.dispatch(caretInto(tr, callout).scrollIntoView());
        return true;
      },
    };
  },
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey('calloutTyping'),
        props: { handlePaste: (view, event) => handlePaste(view, event) },
      }),
    ];
  },
});
