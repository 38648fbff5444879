// Putting a link from the dialog into the rich editor, and finding the link around a place.
import type { Editor } from '@tiptap/core';
import { getMarkRange } from '@tiptap/core';
import { linkText } from './linkRules';

/** The range of the link mark around `pos`, or null. */
export function linkRangeAt(
  editor: Editor,
  pos: number,
): { from: number; to: number; href: string } | null {
  const type = editor.schema.marks.link;
  if (!type) return null;
  const $pos = editor.state.doc.resolve(pos);
  const range =
    getMarkRange($pos, type) ??
    (pos > 0 ? getMarkRange(editor.state.doc.resolve(pos - 1), type) : undefined);
  if (!range) return null;
  let href = '';
  editor.state.doc.nodesBetween(range.from, range.to, (node) => {
    const mark = node.marks.find((m) => m.type === type);
    if (mark && !href) href = String(mark.attrs.href ?? '');
  });
  return { ...range, href };
}

/**
 * Applies the dialog to the remembered range: null removes the link around it, an empty range
 * gets a text carrying the link, a selection gets the link.
 */
export function applyLink(
  editor: Editor,
  range: { from: number; to: number },
  address: string | null,
  title: string | null,
): void {
  const chain = editor.chain().focus();
  if (address === null) {
    const link = linkRangeAt(editor, range.from);
    const target = link ?? range;
    chain.setTextSelection(target).unsetLink().setTextSelection(target.to).run();
    return;
  }
  if (range.from === range.to) {
    const text = linkText(address, title);
    chain
      .setTextSelection(range.from)
      .insertContent({ type: 'text', text, marks: [{ type: 'link', attrs: { href: address } }] })
      .run();
    return;
  }
  chain.setTextSelection(range).setLink({ href: address }).run();
}
