// The grid as edited: a header to change columns and layout or take the grid apart, and image
// dragging inside and between grids with a marker for where the image will land.
import type { Editor } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import type { NodeView } from '@tiptap/pm/view';
import { translateNow } from '$lib/i18n';
import {
  gridColumns,
  gridDropIndex,
  gridLayout,
  ImageGrid,
  nextColumns,
  type ImageGridOptions,
} from './imageGrid';
import './imageGrid.css';

/** The image being dragged out of a grid; one drag at a time in the whole page. */
let dragging: { view: ImageGridView; index: number } | null = null;

function button(className: string, title: string, onClick: () => void): HTMLButtonElement {
  const el = document.createElement('button');
  el.type = 'button';
  el.className = className;
  el.title = title;
  el.setAttribute('aria-label', title);
  // Keeps the editor's selection where it is.
  el.addEventListener('mousedown', (event) => event.preventDefault());
  el.addEventListener('click', (event) => {
    event.preventDefault();
    onClick();
  });
  return el;
}

export class ImageGridView implements NodeView {
  readonly dom: HTMLElement;
  readonly contentDOM: HTMLElement;
  private readonly colsButton: HTMLButtonElement;
  private readonly layoutButton: HTMLButtonElement;

  constructor(
    private node: PMNode,
    private readonly editor: Editor,
    private readonly getPos: () => number | undefined,
    private readonly options: ImageGridOptions,
  ) {
    this.dom = document.createElement('div');
    this.dom.className = 'img-grid';
    this.dom.setAttribute('data-img-grid', '');
    const header = document.createElement('div');
    header.className = 'img-grid-header';
    header.contentEditable = 'false';
    this.colsButton = button('img-grid-cols', translateNow('ui.cycle_columns_2_4'), () =>
      this.setAttrs({ cols: nextColumns(this.node.attrs.cols) }),
    );
    this.layoutButton = button('img-grid-layout', translateNow('ui.toggle_grid_masonry'), () =>
      this.setAttrs({ layout: gridLayout(this.node.attrs.layout) === 'grid' ? 'masonry' : 'grid' }),
    );
    const ungroup = button(
      'img-grid-ungroup',
      translateNow('ui.ungroup_back_to_single_images'),
      () => {
        const pos = this.getPos();
        if (this.editor.isEditable && pos !== undefined) this.options.onUngroup?.(this.editor, pos);
      },
    );
    ungroup.textContent = translateNow('ui.ungroup');
    header.append(this.colsButton, this.layoutButton, ungroup);
    this.contentDOM = document.createElement('div');
    this.contentDOM.className = 'img-grid-items';
    this.dom.append(header, this.contentDOM);
    this.dom.addEventListener('dragstart', this.onDragStart);
    this.dom.addEventListener('dragend', this.onDragEnd);
    this.dom.addEventListener('dragover', this.onDragOver);
    this.dom.addEventListener('dragleave', this.onDragLeave);
    this.dom.addEventListener('drop', this.onDrop);
    this.render();
  }

  private render(): void {
    const cols = gridColumns(this.node.attrs.cols);
    const layout = gridLayout(this.node.attrs.layout);
    this.dom.setAttribute('data-cols', String(cols));
    this.dom.setAttribute('data-layout', layout);
    this.colsButton.textContent = translateNow('ui.col', { value0: cols });
    this.layoutButton.textContent = layout;
  }

  private setAttrs(attrs: Record<string, unknown>): void {
    const pos = this.getPos();
    if (!this.editor.isEditable || pos === undefined) return;
    const { state, view } = this.editor;
    view.dispatch(state.tr.setNodeMarkup(pos, undefined, { ...this.node.attrs, ...attrs }));
  }

  /** The grid's images in document order (the editor adds helper images of its own). */
  private images(): HTMLElement[] {
    return [...this.contentDOM.querySelectorAll<HTMLElement>(':scope > img.editor-image')];
  }

  private readonly onDragStart = (event: DragEvent) => {
    const index = this.images().indexOf(event.target as HTMLElement);
    dragging = this.editor.isEditable && index >= 0 ? { view: this, index } : null;
  };

  private readonly onDragEnd = () => {
    dragging = null;
    for (const grid of document.querySelectorAll('.img-grid-dropping')) {
      grid.classList.remove('img-grid-dropping');
      grid.removeAttribute('data-drop-index');
    }
  };

  private dropIndexAt(event: DragEvent): number {
    const cells = this.images().map((image) => image.getBoundingClientRect());
    return gridDropIndex(cells, event.clientX, event.clientY);
  }

  private clearDropping(): void {
    this.dom.classList.remove('img-grid-dropping');
    this.dom.removeAttribute('data-drop-index');
  }

  private readonly onDragOver = (event: DragEvent) => {
    if (!dragging || !this.editor.isEditable) return;
    event.preventDefault();
    // The editor's drop cursor would point somewhere else than the index shown here.
    event.stopPropagation();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'move';
    this.dom.classList.add('img-grid-dropping');
    this.dom.setAttribute('data-drop-index', String(this.dropIndexAt(event)));
  };

  private readonly onDragLeave = (event: DragEvent) => {
    const to = event.relatedTarget;
    if (!(to instanceof Node) || !this.dom.contains(to)) this.clearDropping();
  };

  private readonly onDrop = (event: DragEvent) => {
    const source = dragging;
    this.clearDropping();
    if (!source || !this.editor.isEditable) return;
    event.preventDefault();
    // The editor's own drop would insert a copy of the image as well.
    event.stopPropagation();
    dragging = null;
    const from = source.view.getPos();
    const to = this.getPos();
    if (from === undefined || to === undefined || source.view.editor !== this.editor) return;
    this.options.onMoveImage?.(this.editor, from, source.index, to, this.dropIndexAt(event));
  };

  ignoreMutation(mutation: MutationRecord | { type: 'selection'; target: Node }): boolean {
    if (mutation.type === 'selection') return false;
    return !this.contentDOM.contains(mutation.target);
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.render();
    return true;
  }

  destroy(): void {
    if (dragging?.view === this) dragging = null;
  }
}

/** The image grid with its editing header and image dragging. */
export const ImageGridWithView = ImageGrid.extend({
  addNodeView() {
    return ({ node, editor, getPos }) => new ImageGridView(node, editor, getPos, this.options);
  },
});
