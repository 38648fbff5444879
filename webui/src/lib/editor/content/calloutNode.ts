// The callout node: a box of blocks with a type, a title and a fold state, shown with an icon
// button (type menu), an editable title field and a fold button above its content.
import { Node, type Editor } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import type { NodeView, ViewMutationRecord } from '@tiptap/pm/view';
import { translateNow } from '$lib/i18n';
import { calloutGroup, calloutIcon, CHEVRON_ICON, defaultCalloutTitle, iconSvg } from './callouts';
import { closeTypeMenu, openTypeMenu } from './calloutMenu';
import './callouts.css';

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    callout: {
      /** Wraps the selection in a callout of the given type. */
      insertCallout: (type?: string) => ReturnType;
    };
  }
}

/** The attribute outline and search navigation set to show a folded callout for a while. */
export const REVEALED_ATTR = 'data-revealed';

class CalloutView implements NodeView {
  readonly dom: HTMLElement;
  readonly contentDOM: HTMLElement;
  private readonly header: HTMLElement;
  private readonly iconButton: HTMLButtonElement;
  private readonly titleField: HTMLInputElement;
  private readonly foldButton: HTMLButtonElement;
  /** The fold state a read-only editor shows without storing it. */
  private viewFolded: boolean | null = null;
  private readonly revealWatch: MutationObserver;

  constructor(
    private node: PMNode,
    private readonly editor: Editor,
    private readonly getPos: () => number | undefined,
  ) {
    this.dom = document.createElement('div');
    this.header = document.createElement('div');
    this.header.className = 'callout-header';
    this.header.contentEditable = 'false';

    this.iconButton = document.createElement('button');
    this.iconButton.type = 'button';
    this.iconButton.className = 'callout-icon';
    this.iconButton.title = translateNow('ui.change_type');
    this.iconButton.setAttribute('aria-label', translateNow('ui.change_type'));
    this.iconButton.addEventListener('mousedown', (event) => event.preventDefault());
    this.iconButton.addEventListener('click', () => this.openMenu());

    this.titleField = document.createElement('input');
    this.titleField.type = 'text';
    this.titleField.className = 'callout-title';
    this.titleField.spellcheck = false;
    this.titleField.setAttribute('aria-label', translateNow('ui.title'));
    this.titleField.addEventListener('change', () => this.commitTitle());
    this.titleField.addEventListener('blur', () => this.commitTitle());
    this.titleField.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      this.commitTitle();
      this.titleField.blur();
      this.editor.view.focus();
    });

    this.foldButton = document.createElement('button');
    this.foldButton.type = 'button';
    this.foldButton.className = 'callout-fold';
    this.foldButton.title = translateNow('ui.fold_unfold');
    this.foldButton.setAttribute('aria-label', translateNow('ui.fold_unfold'));
    this.foldButton.innerHTML = iconSvg(CHEVRON_ICON, 16);
    this.foldButton.addEventListener('mousedown', (event) => event.preventDefault());
    this.foldButton.addEventListener('click', () => this.toggleFold());

    this.header.append(this.iconButton, this.titleField, this.foldButton);
    this.contentDOM = document.createElement('div');
    this.contentDOM.className = 'callout-content';
    this.dom.append(this.header, this.contentDOM);
    this.revealWatch = new MutationObserver(() => this.render());
    this.revealWatch.observe(this.dom, { attributes: true, attributeFilter: [REVEALED_ATTR] });
    this.render();
  }

  private get folded(): boolean {
    return this.viewFolded ?? this.node.attrs.folded === true;
  }

  private render(): void {
    const type = String(this.node.attrs.type ?? 'note');
    const group = calloutGroup(type);
    const foldable = this.node.attrs.foldable === true;
    const shownFolded = this.folded && !this.dom.hasAttribute(REVEALED_ATTR);
    const classes = ['callout'];
    if (foldable || this.viewFolded !== null) classes.push('is-foldable');
    if (shownFolded) classes.push('is-folded');
    const className = classes.join(' ');
    if (this.dom.className !== className) this.dom.className = className;
    if (this.dom.getAttribute('data-callout') !== type) this.dom.setAttribute('data-callout', type);
    if (this.dom.getAttribute('data-callout-group') !== group) {
      this.dom.setAttribute('data-callout-group', group);
      this.iconButton.innerHTML = calloutIcon(group, 18);
    }
    if (!this.iconButton.firstChild) this.iconButton.innerHTML = calloutIcon(group, 18);
    this.foldButton.setAttribute('aria-expanded', String(!shownFolded));
    const editable = this.editor.isEditable;
    this.iconButton.disabled = !editable;
    this.titleField.readOnly = !editable;
    this.titleField.placeholder = defaultCalloutTitle(type);
    const title = String(this.node.attrs.title ?? '');
    if (document.activeElement !== this.titleField && this.titleField.value !== title) {
      this.titleField.value = title;
    }
  }

  private setAttrs(attrs: Record<string, unknown>): void {
    const pos = this.getPos();
    if (pos === undefined || !this.editor.isEditable) return;
    const { tr } = this.editor.state;
    this.editor.view.dispatch(tr.setNodeMarkup(pos, undefined, { ...this.node.attrs, ...attrs }));
  }

  private commitTitle(): void {
    if (!this.editor.isEditable) return;
    const title = this.titleField.value;
    if (title !== String(this.node.attrs.title ?? '')) this.setAttrs({ title });
  }

  private toggleFold(): void {
    let folded: boolean;
    if (this.dom.hasAttribute(REVEALED_ATTR)) {
      this.dom.removeAttribute(REVEALED_ATTR);
      folded = true;
    } else {
      folded = !this.folded;
    }
    if (this.editor.isEditable) {
      this.viewFolded = null;
      this.setAttrs({ folded, foldable: true });
    } else {
      this.viewFolded = folded;
    }
    this.render();
  }

  private openMenu(): void {
    if (!this.editor.isEditable) return;
    openTypeMenu(this.iconButton, (type) => this.setAttrs({ type }));
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    if (node.attrs.folded !== this.node.attrs.folded) this.viewFolded = null;
    this.node = node;
    this.render();
    return true;
  }

  stopEvent(event: Event): boolean {
    return this.header.contains(event.target as globalThis.Node);
  }

  ignoreMutation(mutation: ViewMutationRecord): boolean {
    // The header and the box's own attributes are the view's business, not the document's.
    return !this.contentDOM.contains(mutation.target);
  }

  destroy(): void {
    this.revealWatch.disconnect();
    closeTypeMenu();
  }
}

/** The callout node. */
export const Callout = Node.create({
  name: 'callout',
  group: 'block',
  content: 'block+',
  defining: true,
  addAttributes() {
    return {
      type: {
        default: 'note',
        parseHTML: (el) => (el.getAttribute('data-callout') || 'note').toLowerCase(),
        renderHTML: (attrs) => ({ 'data-callout': String(attrs.type ?? 'note') }),
      },
      foldable: {
        default: false,
        parseHTML: (el) => el.getAttribute('data-callout-foldable') === 'true',
        renderHTML: (attrs) => ({ 'data-callout-foldable': String(attrs.foldable === true) }),
      },
      folded: {
        default: false,
        parseHTML: (el) => el.getAttribute('data-callout-folded') === 'true',
        renderHTML: (attrs) => ({ 'data-callout-folded': String(attrs.folded === true) }),
      },
      title: {
        default: '',
        parseHTML: (el) => el.getAttribute('data-callout-title') ?? '',
        renderHTML: (attrs) => (attrs.title ? { 'data-callout-title': String(attrs.title) } : {}),
      },
    };
  },
  parseHTML() {
    return [{ tag: 'div[data-callout]' }];
  },
  renderHTML({ node, HTMLAttributes }) {
    return [
      'div',
      {
        ...HTMLAttributes,
        class: 'callout',
        'data-callout-group': calloutGroup(String(node.attrs.type ?? 'note')),
      },
      0,
    ];
  },
  addCommands() {
    return {
      insertCallout:
        (type = 'note') =>
        ({ commands }) =>
          commands.wrapIn(this.name, { type, title: '', foldable: false, folded: false }),
    };
  },
  addNodeView() {
    return ({ node, editor, getPos }) => new CalloutView(node, editor, getPos);
  },
});
