// Images and table cells with the attributes the note dialect stores.
import Image from '@tiptap/extension-image';
import { TableCell, TableHeader } from '@tiptap/extension-table';

/** Inline image with display size and dimensions. */
export const NoteImage = Image.extend({
  addAttributes() {
    return {
      ...this.parent?.(),
      // An image tag without alt text reads as one with empty alt text, as the Markdown form
      // the writer gives it reads back.
      alt: { default: null, parseHTML: (el) => el.getAttribute('alt') ?? '' },
      size: {
        default: 'full',
        parseHTML: (el) => el.getAttribute('data-size') ?? el.getAttribute('size') ?? 'full',
        renderHTML: (attrs) =>
          typeof attrs.size === 'string' && attrs.size !== 'full'
            ? { 'data-size': attrs.size }
            : {},
      },
      width: { default: null, parseHTML: (el) => el.getAttribute('width') },
      height: { default: null, parseHTML: (el) => el.getAttribute('height') },
    };
  },
}).configure({ inline: true, HTMLAttributes: { class: 'editor-image', crossorigin: 'anonymous' } });

/** Backgrounds dark enough to need light text. */
export const DARK_CELL_BACKGROUNDS = new Set([
  '#1e293b',
  '#374151',
  '#7f1d1d',
  '#713f12',
  '#14532d',
  '#1e3a5f',
  '#4c1d95',
  '#831843',
  '#0c4a6e',
  '#064e3b',
]);

const ALIGNS = ['left', 'center', 'right'];

function cellAttributes() {
  return {
    backgroundColor: {
      default: null,
      parseHTML: (el: HTMLElement) =>
        el.getAttribute('data-bg-color') || el.style.backgroundColor || null,
      renderHTML: (attrs: Record<string, unknown>) => {
        const color = attrs.backgroundColor;
        if (typeof color !== 'string' || !color) return {};
        const dark = DARK_CELL_BACKGROUNDS.has(color.toLowerCase()) ? ' color: #f1f5f9;' : '';
        return { style: `background-color: ${color};${dark}`, 'data-bg-color': color };
      },
    },
    align: {
      default: null,
      parseHTML: (el: HTMLElement) => {
        const value = el.style.textAlign || el.getAttribute('align') || '';
        return ALIGNS.includes(value) ? value : null;
      },
      renderHTML: (attrs: Record<string, unknown>) =>
        typeof attrs.align === 'string' && attrs.align
          ? { style: `text-align: ${attrs.align}` }
          : {},
    },
  };
}

type Attributes = Record<string, { parseHTML?: (el: HTMLElement) => unknown }>;

// The framework reads a cell's width from its table's column group, looked up in the whole
// table for each of its cells: about 40 ms of a 1 MB note's load, whose tables have none. The
// window keeps the list of a table's column groups, so a table without one is told at once.
function withColumnWidths(attributes: Attributes | undefined): Attributes {
  const inherited = attributes?.colwidth;
  const read = inherited?.parseHTML;
  if (!inherited || !read) return attributes ?? {};
  const parseHTML = (el: HTMLElement) => {
    const table = el.hasAttribute('colwidth') ? null : el.closest('table');
    return table && table.getElementsByTagName('colgroup').length === 0 ? null : read(el);
  };
  return { ...attributes, colwidth: { ...inherited, parseHTML } };
}

/** Table cell with background and alignment. */
export const NoteTableCell = TableCell.extend({
  addAttributes() {
    return { ...withColumnWidths(this.parent?.() as Attributes | undefined), ...cellAttributes() };
  },
});

/** Header cell with background and alignment. */
export const NoteTableHeader = TableHeader.extend({
  addAttributes() {
    return { ...withColumnWidths(this.parent?.() as Attributes | undefined), ...cellAttributes() };
  },
});
