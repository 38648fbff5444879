// A callout node as Markdown: the marker line, then its blocks as quoted lines.
import type { Node as PMNode } from '@tiptap/pm/model';
import { noteReader } from '../markdown/renderNoteHtml';
import { calloutMarkerLine } from './callouts';

const PROBE = '[!x]';

// The first block follows the marker line directly, which is right for a paragraph and for
// the blocks that can break into one; anything else (an ordered list from 2, an HTML line)
// would run on as the marker paragraph's text and needs a blank quoted line in between.
function breaksIntoParagraph(text: string): boolean {
  const tokens = noteReader().parse(`${PROBE}\n${text}`, {});
  return tokens[0]?.type === 'paragraph_open' && tokens[1]?.content === PROBE;
}

/** Writes a callout; `block` writes one child block as the block writer does. */
export function calloutMarkdown(node: PMNode, block: (child: PMNode) => string): string {
  const parts: string[] = [];
  node.forEach((child) => parts.push(block(child).replace(/\n+$/, '')));
  while (parts.length && parts[parts.length - 1] === '') parts.pop();
  const marker = calloutMarkerLine({
    type: String(node.attrs.type ?? 'note'),
    title: String(node.attrs.title ?? ''),
    foldable: node.attrs.foldable === true,
    folded: node.attrs.folded === true,
  });
  const lines = [`> ${marker}`];
  if (parts.length) {
    const first = node.firstChild;
    if (first && first.type.name !== 'paragraph' && !breaksIntoParagraph(parts[0]!)) {
      lines.push('>');
    }
    for (const line of parts.join('\n\n').split('\n')) lines.push(line === '' ? '>' : `> ${line}`);
  }
  return `${lines.join('\n')}\n`;
}
