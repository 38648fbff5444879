// Encrypted blocks: the node keeps the sealed payload untouched; unlocking comes with the
// secret-block editor.
import { Node } from '@tiptap/core';
import { decodePayload } from './encoding';

/** A closed `orvelle-secret` fence. */
export const SecretBlock = Node.create({
  name: 'secretBlock',
  group: 'block',
  atom: true,
  selectable: true,
  addAttributes() {
    return {
      payload: {
        default: '',
        parseHTML: (el) => decodePayload(el.getAttribute('data-secret-block'), 'empty'),
        renderHTML: (attrs) => ({
          'data-secret-block': encodeURIComponent(String(attrs.payload ?? '')),
        }),
      },
    };
  },
  parseHTML() {
    return [{ tag: 'div[data-secret-block]' }];
  },
  renderHTML({ HTMLAttributes }) {
    return ['div', { ...HTMLAttributes, class: 'secret-block' }, '🔒'];
  },
});

/** The Markdown of a secret block. */
export function secretBlockMarkdown(payload: string): string {
  return `\`\`\`orvelle-secret\n${payload.trim()}\n\`\`\`\n`;
}
