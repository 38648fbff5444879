// Images side by side: a block of images with a column count and a layout.
import { Node, type Editor } from '@tiptap/core';

/** Column count as stored: 2 to 4, anything else read as 2 or clamped. */
export function gridColumns(value: unknown): number {
  const n =
    typeof value === 'number'
      ? value
      : typeof value === 'string'
        ? Number.parseInt(value, 10)
        : NaN;
  if (!Number.isFinite(n)) return 2;
  return Math.min(4, Math.max(2, Math.trunc(n)));
}

/** Layout as stored: `masonry` or else `grid`. */
export function gridLayout(value: unknown): 'grid' | 'masonry' {
  return value === 'masonry' ? 'masonry' : 'grid';
}

/** The column count after `cols` when cycling: 2 → 3 → 4 → 2. */
export function nextColumns(cols: unknown): number {
  const n = gridColumns(cols);
  return n >= 4 ? 2 : n + 1;
}

/** The edges of an image cell as the pointer sees them. */
export interface CellBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Slack around a cell so a pointer on the gap still counts as before the next image. */
const DROP_SLACK = 4;

/** Where a dragged image lands among `cells` (in order) for a pointer at (`x`, `y`). */
export function gridDropIndex(cells: readonly CellBox[], x: number, y: number): number {
  const at = cells.findIndex(
    (cell) =>
      cell.top + cell.height / 2 - DROP_SLACK > y ||
      (cell.top + cell.height + DROP_SLACK >= y && x < cell.left + cell.width / 2),
  );
  return at < 0 ? cells.length : at;
}

export interface ImageGridOptions {
  /** Takes the grid at `gridPos` apart into single images. */
  onUngroup: ((editor: Editor, gridPos: number) => void) | null;
  /** Moves image `oldIndex` of the grid at `fromPos` to `dropIndex` of the grid at `toPos`. */
  onMoveImage:
    | ((
        editor: Editor,
        fromPos: number,
        oldIndex: number,
        toPos: number,
        dropIndex: number,
      ) => void)
    | null;
}

/** The image grid node. */
export const ImageGrid = Node.create<ImageGridOptions>({
  name: 'imageGrid',
  group: 'block',
  content: 'image+',
  addOptions() {
    return { onUngroup: null, onMoveImage: null };
  },
  addAttributes() {
    return {
      cols: {
        default: 2,
        parseHTML: (el) => gridColumns(el.getAttribute('data-cols')),
        renderHTML: (attrs) => ({ 'data-cols': String(gridColumns(attrs.cols)) }),
      },
      layout: {
        default: 'grid',
        parseHTML: (el) => gridLayout(el.getAttribute('data-layout')),
        renderHTML: (attrs) => ({ 'data-layout': gridLayout(attrs.layout) }),
      },
    };
  },
  parseHTML() {
    return [{ tag: 'div[data-img-grid]' }];
  },
  renderHTML({ HTMLAttributes }) {
    return ['div', { 'data-img-grid': '', ...HTMLAttributes, class: 'img-grid' }, 0];
  },
});

/** The header line of a grid. */
export function gridHeader(cols: unknown, layout: unknown): string {
  let header = ':::img-grid';
  const n = gridColumns(cols);
  if (n !== 2) header += ` cols=${n}`;
  if (gridLayout(layout) === 'masonry') header += ' masonry';
  return header;
}
