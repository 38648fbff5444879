// Display and inline math. The nodes hold the TeX; until the math renderer is wired in they
// show it as code-like text, so notes with math open, edit and save without losing it.
import { Node } from '@tiptap/core';
import { decodePayload } from './encoding';

/** `$$` … `$$` blocks. */
export const MathBlock = Node.create({
  name: 'mathBlock',
  group: 'block',
  atom: true,
  addAttributes() {
    return {
      tex: {
        default: '',
        parseHTML: (el) => decodePayload(el.getAttribute('data-math-block'), 'raw'),
        renderHTML: (attrs) => ({ 'data-math-block': encodeURIComponent(String(attrs.tex ?? '')) }),
      },
    };
  },
  parseHTML() {
    return [{ tag: 'div[data-math-block]' }];
  },
  renderHTML({ node, HTMLAttributes }) {
    return ['div', { ...HTMLAttributes, class: 'math-block' }, String(node.attrs.tex ?? '')];
  },
});

/** `$tex$` inside text. */
export const MathInline = Node.create({
  name: 'mathInline',
  group: 'inline',
  inline: true,
  atom: true,
  addAttributes() {
    return {
      tex: {
        default: '',
        parseHTML: (el) => decodePayload(el.getAttribute('data-math-inline'), 'raw'),
        renderHTML: (attrs) => ({
          'data-math-inline': encodeURIComponent(String(attrs.tex ?? '')),
        }),
      },
    };
  },
  parseHTML() {
    return [{ tag: 'span[data-math-inline]' }];
  },
  renderHTML({ node, HTMLAttributes }) {
    return ['span', { ...HTMLAttributes, class: 'math-inline' }, String(node.attrs.tex ?? '')];
  },
});

/** The Markdown of a display math block. */
export function mathBlockMarkdown(tex: string): string {
  return `$$\n${tex}\n$$\n`;
}
