// Editors whose long note is still coming in, for work that needs the whole note at once.
import type { Editor } from '@tiptap/core';

const finishers = new WeakMap<Editor, () => void>();

/** Tells how to put in the rest of this editor's note now. */
export function registerLoadFinisher(editor: Editor, finish: () => void): void {
  finishers.set(editor, finish);
}

/** Puts in the rest of a long note now (find, replace all, link rewrites). */
export function finishLoading(editor: Editor | null | undefined): void {
  if (editor) finishers.get(editor)?.();
}
