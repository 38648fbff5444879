// Collapsible sections, stored as HTML `<details>` in the note.
import { Extension, Node, type Editor } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import { TextSelection } from '@tiptap/pm/state';
import type { NodeView, ViewMutationRecord } from '@tiptap/pm/view';
import { translateNow } from '$lib/i18n';
import './details.css';

// Text written straight after the summary on the next line reads without that line break; read
// as a space it would become part of the first paragraph and change once written.
function withoutLeadingBreak(dom: HTMLElement): HTMLElement {
  const el = dom.cloneNode(true) as HTMLElement;
  const summary = Array.from(el.children).find((child) => child.tagName === 'SUMMARY');
  const next = summary?.nextSibling;
  if (next?.nodeType === 3) next.textContent = (next.textContent ?? '').replace(/^\s+/, '');
  return el;
}

/** The section. */
export const Details = Node.create({
  name: 'details',
  group: 'block',
  content: 'detailsSummary detailsContent',
  defining: true,
  addAttributes() {
    return {
      open: {
        default: false,
        parseHTML: (el) => el.hasAttribute('open'),
        renderHTML: (attrs) => (attrs.open ? { open: '' } : {}),
      },
    };
  },
  parseHTML() {
    return [{ tag: 'details', contentElement: withoutLeadingBreak }];
  },
  renderHTML({ HTMLAttributes }) {
    return ['details', { ...HTMLAttributes, class: 'editor-details' }, 0];
  },
  addNodeView() {
    return ({ node, editor, getPos }) => new DetailsView(node, editor, getPos);
  },
});

/**
 * The section as shown: a toggle button beside the summary and the content, which is hidden
 * while the section is shown closed. The shown state starts from the stored one and follows
 * every change of it.
 */
export class DetailsView implements NodeView {
  readonly dom: HTMLElement;
  readonly contentDOM: HTMLElement;
  private readonly toggle: HTMLButtonElement;
  private shown: boolean;

  constructor(
    private node: PMNode,
    private readonly editor: Editor,
    private readonly getPos: () => number | undefined,
  ) {
    this.dom = document.createElement('div');
    this.dom.className = 'editor-details';
    this.dom.setAttribute('data-type', 'details');
    this.toggle = document.createElement('button');
    this.toggle.type = 'button';
    this.toggle.className = 'details-toggle';
    this.toggle.contentEditable = 'false';
    this.toggle.setAttribute('aria-label', translateNow('ui.collapsible_section_17c25e'));
    // The caret stays where it is and the page does not jump to it.
    this.toggle.addEventListener('mousedown', (event) => {
      event.preventDefault();
      this.editor.view.dom.focus({ preventScroll: true });
    });
    this.toggle.addEventListener('click', (event) => {
      event.preventDefault();
      this.show(!this.shown);
      syncOpenAttr(this.editor, this.getPos, this.shown);
    });
    this.contentDOM = document.createElement('div');
    this.contentDOM.className = 'details-body';
    this.dom.append(this.toggle, this.contentDOM);
    this.shown = Boolean(node.attrs.open);
    this.show(this.shown);
  }

  private show(open: boolean): void {
    this.shown = open;
    this.dom.classList.toggle('is-open', open);
    this.toggle.setAttribute('aria-expanded', String(open));
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    if (node.attrs.open !== this.node.attrs.open) this.show(Boolean(node.attrs.open));
    this.node = node;
    return true;
  }

  stopEvent(event: Event): boolean {
    return event.target instanceof globalThis.Node && this.toggle.contains(event.target);
  }

  ignoreMutation(mutation: ViewMutationRecord): boolean {
    if (mutation.type === 'selection') return false;
    return !this.contentDOM.contains(mutation.target);
  }
}

// After the toggle button changed what is shown, the stored state follows it, so the note keeps
// the section open or closed as the person left it. A read-only note is never changed.
function syncOpenAttr(editor: Editor, getPos: () => number | undefined, shown: boolean): void {
  const pos = getPos();
  if (pos === undefined || !editor.isEditable) return;
  const section = editor.state.doc.nodeAt(pos);
  if (!section || section.type.name !== 'details' || section.attrs.open === shown) return;
  editor.view.dispatch(
    editor.state.tr.setNodeMarkup(pos, undefined, { ...section.attrs, open: shown }),
  );
}

/** Its always-visible title line. */
export const DetailsSummary = Node.create({
  name: 'detailsSummary',
  content: 'inline*',
  defining: true,
  isolating: true,
  parseHTML() {
    return [{ tag: 'summary' }];
  },
  renderHTML() {
    return ['summary', 0];
  },
});

/** Its folded content. */
export const DetailsContent = Node.create({
  name: 'detailsContent',
  content: 'block+',
  defining: true,
  parseHTML() {
    return [{ tag: 'div[data-type="detailsContent"]' }];
  },
  renderHTML() {
    return ['div', { 'data-type': 'detailsContent' }, 0];
  },
});

/** Mod+. inserts an open section; Tab or Enter in a summary opens it and enters its content. */
export const CollapsibleKeymap = Extension.create({
  name: 'collapsibleKeymap',
  addKeyboardShortcuts() {
    const enterContent = () => {
      const { state } = this.editor;
      const { $from, empty } = state.selection;
      if (!empty || $from.parent.type.name !== 'detailsSummary') return false;
      const sectionPos = $from.before($from.depth - 1);
      const section = state.doc.nodeAt(sectionPos)!;
      const tr = state.tr;
      if (!section.attrs.open)
        tr.setNodeMarkup(sectionPos, undefined, { ...section.attrs, open: true });
      // Section start, summary, content start, its first block's start.
      const contentStart = sectionPos + 1 + section.firstChild!.nodeSize + 2;
      tr.setSelection(TextSelection.near(tr.doc.resolve(contentStart)));
      this.editor.view.dispatch(tr.scrollIntoView());
      return true;
    };
    return {
      'Mod-.': ({ editor }) => {
        if (!editor.isEditable) return false;
        const { schema } = editor.state;
        const section = schema.nodes.details!.create({ open: true }, [
          schema.nodes.detailsSummary!.create(),
          schema.nodes.detailsContent!.create(null, schema.nodes.paragraph!.create()),
        ]);
        const { tr } = editor.state;
        tr.replaceSelectionWith(section);
        // The caret goes into the new summary.
        let at = -1;
        tr.doc.descendants((node, pos) => {
          if (node === section) at = pos;
          return at < 0;
        });
        if (at >= 0) tr.setSelection(TextSelection.create(tr.doc, at + 2));
        editor.view.dispatch(tr.scrollIntoView());
        return true;
      },
      Tab: enterContent,
      Enter: enterContent,
      Backspace: () => {
        const { state } = this.editor;
        const { $from, empty } = state.selection;
        if (!empty || $from.parentOffset !== 0 || $from.depth < 3) return false;
        const content = $from.node($from.depth - 1);
        if (content.type.name !== 'detailsContent' || $from.index($from.depth - 1) !== 0) {
          return false;
        }
        const sectionDepth = $from.depth - 2;
        const section = $from.node(sectionDepth);
        const sectionPos = $from.before(sectionDepth);
        const summary = section.firstChild!;
        const only = content.childCount === 1 ? content.firstChild : null;
        const tr = state.tr;
        if (summary.content.size === 0 && only?.isTextblock && only.content.size === 0) {
          tr.replaceWith(
            sectionPos,
            sectionPos + section.nodeSize,
            state.schema.nodes.paragraph!.create(),
          );
          tr.setSelection(TextSelection.near(tr.doc.resolve(sectionPos + 1)));
        } else {
          tr.setSelection(TextSelection.create(tr.doc, sectionPos + 1 + summary.nodeSize - 1));
        }
        this.editor.view.dispatch(tr);
        return true;
      },
    };
  },
});
