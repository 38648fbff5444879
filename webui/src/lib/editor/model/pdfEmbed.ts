// A PDF shown in the note: the node keeps the stored source and name; the view shows a preview
// frame or a link, as the reader rendered it.
import { Node } from '@tiptap/core';

/** The preview frame's address for a stored source, and its height; null shows a link. */
export interface PdfPreview {
  src: (stored: string) => string;
  height: number;
}

export interface PdfEmbedOptions {
  /** Read at every render, so it follows the open note and the settings. */
  preview: () => PdfPreview | null;
}

/** The PDF block. */
export const PdfEmbed = Node.create<PdfEmbedOptions>({
  name: 'pdfEmbed',
  group: 'block',
  atom: true,
  addOptions() {
    return { preview: () => null };
  },
  addAttributes() {
    return {
      src: { default: null, parseHTML: (el) => el.getAttribute('data-pdf-src') },
      name: {
        default: 'file.pdf',
        parseHTML: (el) => el.getAttribute('data-pdf-name') ?? 'file.pdf',
      },
    };
  },
  parseHTML() {
    return [{ tag: 'div[data-pdf-src]' }];
  },
  renderHTML({ node }) {
    const src = String(node.attrs.src ?? '');
    const name = String(node.attrs.name ?? 'file.pdf');
    const preview = this.options.preview();
    if (preview) {
      return [
        'div',
        { 'data-pdf-src': src, 'data-pdf-name': name, class: 'pdf-embed' },
        [
          'iframe',
          {
            src: preview.src(src),
            width: '100%',
            height: `${preview.height}px`,
            style: 'border: 0',
            title: name,
          },
        ],
        ['p', { class: 'pdf-label' }, name],
      ];
    }
    return [
      'div',
      { 'data-pdf-src': src, 'data-pdf-name': name, class: 'pdf-embed-mobile' },
      [
        'a',
        { href: src, class: 'pdf-link-mobile' },
        ['span', { class: 'pdf-icon-mobile' }, '📄'],
        ` ${name}`,
      ],
    ];
  },
});

/** The Markdown of a PDF block, attribute values as they are. */
export function pdfEmbedMarkdown(src: string, name: string): string {
  return `<div data-pdf-src="${src}" data-pdf-name="${name}" class="pdf-embed"></div>\n`;
}
