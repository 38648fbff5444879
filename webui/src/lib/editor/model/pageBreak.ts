// A forced page break for printing and PDF export.
import { Node } from '@tiptap/core';

/** The page break node. */
export const PageBreak = Node.create({
  name: 'pageBreak',
  group: 'block',
  atom: true,
  parseHTML() {
    return [
      { tag: 'div[data-page-break]' },
      {
        tag: 'div',
        getAttrs: (el) => (/page-break-after/.test(el.getAttribute('style') ?? '') ? null : false),
      },
    ];
  },
  renderHTML() {
    return [
      'div',
      {
        'data-page-break': 'true',
        style: 'page-break-after: always; break-after: page;',
        class: 'page-break',
      },
    ];
  },
});

/** The Markdown of a page break. */
export const PAGE_BREAK_MARKDOWN = '<div style="page-break-after: always;"></div>\n';
