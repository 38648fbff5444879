// `[[Note]]` links as a mark over the shown text.
import { Mark } from '@tiptap/core';

/** The wiki-link mark. */
export const WikiLink = Mark.create({
  name: 'wikiLink',
  inclusive: true,
  excludes: 'wikiLink link',
  addAttributes() {
    return {
      title: { default: null, parseHTML: (el) => el.getAttribute('data-title') },
      path: { default: null, parseHTML: (el) => el.getAttribute('data-path') },
      aliased: {
        default: false,
        parseHTML: (el) => el.getAttribute('data-title') !== (el.textContent ?? ''),
      },
    };
  },
  parseHTML() {
    return [{ tag: 'span[data-wiki-link]' }];
  },
  renderHTML({ mark }) {
    return [
      'span',
      {
        'data-wiki-link': '',
        'data-path': String(mark.attrs.path ?? ''),
        'data-title': String(mark.attrs.title ?? ''),
        class: 'wiki-link',
      },
      0,
    ];
  },
});
