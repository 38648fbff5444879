// Opening the math dialog over the editor and applying its result to the document.
import type { Editor } from '@tiptap/core';
import { mount, unmount } from 'svelte';
import MathDialog from './MathDialog.svelte';

/** Display (`block`) or inline math. */
export type MathKind = 'block' | 'inline';

/** The node being edited, when the dialog edits one. */
export interface MathTarget {
  position: number;
  tex: string;
}

let open: { close: () => void } | null = null;

/** Writes the dialog's TeX: into the node still at the position, else as a new node. */
export function applyMath(editor: Editor, kind: MathKind, tex: string, target?: MathTarget): void {
  const value = tex.trim();
  if (!value) return;
  const type = kind === 'block' ? 'mathBlock' : 'mathInline';
  if (target) {
    const node = editor.state.doc.nodeAt(target.position);
    if (node && (node.type.name === 'mathBlock' || node.type.name === 'mathInline')) {
      editor.view.dispatch(
        editor.state.tr.setNodeMarkup(target.position, undefined, { ...node.attrs, tex: value }),
      );
      return;
    }
  }
  editor
    .chain()
    .focus()
    .insertContent({ type, attrs: { tex: value } })
    .run();
}

/** Opens the dialog for a new formula, or for the node at `target`. */
export function openMathDialog(editor: Editor, kind: MathKind, target?: MathTarget): void {
  open?.close();
  const host = document.createElement('div');
  document.body.appendChild(host);
  const close = () => {
    if (open?.close !== close) return;
    open = null;
    void unmount(component);
    host.remove();
    editor.commands.focus();
  };
  const component = mount(MathDialog, {
    target: host,
    props: {
      kind,
      editing: target !== undefined,
      tex: target?.tex ?? '',
      onapply: (tex: string) => {
        close();
        applyMath(editor, kind, tex, target);
      },
      onclose: close,
    },
  });
  open = { close };
}
