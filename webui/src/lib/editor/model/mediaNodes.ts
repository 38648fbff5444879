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

/** Table cell with background and alignment. */
export const NoteTableCell = TableCell.extend({
  addAttributes() {
    return { ...this.parent?.(), ...cellAttributes() };
  },
});

/** Header cell with background and alignment. */
export const NoteTableHeader = TableHeader.extend({
  addAttributes() {
    return { ...this.parent?.(), ...cellAttributes() };
  },
});
