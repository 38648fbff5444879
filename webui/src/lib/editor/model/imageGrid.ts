// Images side by side: a block of images with a column count and a layout.
import { Node } from '@tiptap/core';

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

/** The image grid node. */
export const ImageGrid = Node.create({
  name: 'imageGrid',
  group: 'block',
  content: 'image+',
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
