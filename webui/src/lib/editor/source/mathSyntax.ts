// The note dialect's math in the source editor's Markdown grammar: `$$` blocks (tried before
// fenced code) and `$…$` spans (tried before emphasis). Live preview leaves both as text.
import type { MarkdownConfig } from '@lezer/markdown';
import { scanInlineMath } from '../markdown/inlineRules';

const INLINE_LIMIT = 30000;

/** The grammar extension. */
export const mathSyntax: MarkdownConfig = {
  defineNodes: [{ name: 'DisplayMath', block: true }, { name: 'InlineMath' }],
  parseBlock: [
    {
      name: 'DisplayMath',
      before: 'FencedCode',
      parse(cx, line) {
        if (line.text.trim() !== '$$') return false;
        const start = cx.lineStart;
        let end = start + line.text.length;
        while (cx.nextLine()) {
          end = cx.lineStart + line.text.length;
          if (line.text.trim() === '$$') {
            cx.nextLine();
            break;
          }
        }
        cx.addElement(cx.elt('DisplayMath', start, end));
        return true;
      },
    },
  ],
  parseInline: [
    {
      name: 'InlineMath',
      before: 'Emphasis',
      parse(cx, next, pos) {
        if (next !== 36) return -1;
        const text = cx.slice(pos, Math.min(cx.end, pos + INLINE_LIMIT + 2));
        const before = pos > cx.offset ? cx.slice(pos - 1, pos) : '';
        const end = scanInlineMath(
          before + text,
          before.length,
          before.length + text.length,
          INLINE_LIMIT,
        );
        if (end < 0) return -1;
        return cx.addElement(cx.elt('InlineMath', pos, pos + end - before.length));
      },
    },
  ],
};
