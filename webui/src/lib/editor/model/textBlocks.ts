// Paragraphs, headings and list items as the note dialect reads them: a block holding inline
// code keeps every space of it (the reader flags such blocks with data-orvelle-code).
import Paragraph from '@tiptap/extension-paragraph';
import Heading from '@tiptap/extension-heading';
import { ListItem, TaskItem } from '@tiptap/extension-list';
import type { Node as PMNode } from '@tiptap/pm/model';

function holdsCode(node: PMNode): boolean {
  let found = false;
  node.descendants((child) => {
    if (found) return false;
    if (child.isText && child.marks.some((mark) => mark.type.name === 'code')) found = true;
    return !found;
  });
  return found;
}

/** Paragraph with the code flag. */
export const NoteParagraph = Paragraph.extend({
  parseHTML() {
    return [{ tag: 'p[data-orvelle-code]', preserveWhitespace: 'full' }, { tag: 'p' }];
  },
  renderHTML({ node, HTMLAttributes }) {
    const attrs = holdsCode(node) ? { ...HTMLAttributes, 'data-orvelle-code': '' } : HTMLAttributes;
    return ['p', attrs, 0];
  },
});

/** Heading with the code flag. */
export const NoteHeading = Heading.extend({
  parseHTML() {
    return [1, 2, 3, 4, 5, 6].flatMap((level) => [
      {
        tag: `h${level}[data-orvelle-code]`,
        attrs: { level },
        preserveWhitespace: 'full' as const,
      },
      { tag: `h${level}`, attrs: { level } },
    ]);
  },
  renderHTML({ node, HTMLAttributes }) {
    const attrs = holdsCode(node) ? { ...HTMLAttributes, 'data-orvelle-code': '' } : HTMLAttributes;
    return [`h${node.attrs.level as number}`, attrs, 0];
  },
});

/** List item reading the code flag. */
export const NoteListItem = ListItem.extend({
  parseHTML() {
    return [{ tag: 'li[data-orvelle-code]', preserveWhitespace: 'full' }, { tag: 'li' }];
  },
});

/** Task item reading the code flag; task items nest. */
export const NoteTaskItem = TaskItem.extend({
  parseHTML() {
    return [
      {
        tag: 'li[data-type="taskItem"][data-orvelle-code]',
        priority: 52,
        preserveWhitespace: 'full',
      },
      { tag: 'li[data-type="taskItem"]', priority: 51 },
    ];
  },
});
