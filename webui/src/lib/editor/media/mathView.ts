// The math nodes as the rich editor shows them: typeset through the per-editor cache, at once or,
// in a long note, once they come near the view; a double-click opens the math dialog. Until the
// renderer has arrived a formula shows its TeX, as one waiting off screen does.
import type { Editor } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import type { NodeView } from '@tiptap/pm/view';
import { MathBlock, MathInline } from '../model/mathNodes';
import { editorMedia } from './editorMedia';
import { mathLibrary, renderMath } from './mathRender';
import { openMathDialog, type MathKind } from './mathDialog';
import './media.css';

function mathNodeView(
  editor: Editor,
  initial: PMNode,
  getPos: () => number | undefined,
  kind: MathKind,
): NodeView {
  const media = editorMedia(editor);
  const display = kind === 'block';
  const dom = document.createElement(display ? 'div' : 'span');
  dom.className = display ? 'math-block' : 'math-inline';
  dom.contentEditable = 'false';
  let node = initial;
  let destroyed = false;
  let awaiting = false;

  const tex = () => String(node.attrs.tex ?? '');
  const show = () => {
    dom.setAttribute(display ? 'data-math-block' : 'data-math-inline', encodeURIComponent(tex()));
    if (!mathLibrary.current) {
      dom.textContent = tex();
      dom.classList.add('math-pending');
      if (awaiting) return;
      awaiting = true;
      void mathLibrary.load().then(
        () => {
          awaiting = false;
          if (!destroyed) show();
        },
        () => (awaiting = false),
      );
      return;
    }
    if (media.largeDocument) {
      media.forget(dom);
      dom.textContent = tex();
      dom.classList.add('math-pending');
      media.whenNearView(dom, () => {
        dom.classList.remove('math-pending');
        dom.innerHTML = renderMath(tex(), display, media.math);
      });
    } else {
      dom.classList.remove('math-pending');
      dom.innerHTML = renderMath(tex(), display, media.math);
    }
  };
  show();

  dom.addEventListener('dblclick', (event) => {
    event.preventDefault();
    const pos = getPos();
    if (pos === undefined || !editor.isEditable) return;
    openMathDialog(editor, kind, { position: pos, tex: tex() });
  });

  return {
    dom,
    update(next) {
      if (next.type !== node.type) return false;
      const changed = next.attrs.tex !== node.attrs.tex;
      node = next;
      if (changed) show();
      return true;
    },
    ignoreMutation: () => true,
    stopEvent: (event) => event.type === 'dblclick',
    destroy() {
      destroyed = true;
      media.forget(dom);
    },
  };
}

/** The display math node with its typeset view. */
export const MathBlockView = MathBlock.extend({
  addNodeView() {
    return ({ node, editor, getPos }) => mathNodeView(editor, node, getPos, 'block');
  },
});

/** The inline math node with its typeset view. */
export const MathInlineView = MathInline.extend({
  addNodeView() {
    return ({ node, editor, getPos }) => mathNodeView(editor, node, getPos, 'inline');
  },
});
