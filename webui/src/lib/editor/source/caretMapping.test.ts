import { describe, expect, test } from 'vitest';
import { read } from '../testing/docs';
import { mapCaretToRich, mapCaretToSource } from './caretMapping';

function richPosAfter(doc: ReturnType<typeof read>, text: string): number {
  let found = -1;
  doc.descendants((node, pos) => {
    if (found < 0 && node.isText && node.text!.includes(text))
      found = pos + node.text!.indexOf(text) + text.length;
  });
  return found;
}

describe('caret mapping', () => {
  test('the end of a bold word at a paragraph end maps before the closing marks', () => {
    const markdown = 'Some **bold**\n';
    const doc = read(markdown);
    const pos = richPosAfter(doc, 'bold');
    expect(mapCaretToSource(doc, pos, markdown)).toBe(markdown.indexOf('bold') + 4);
  });

  test.each([
    ['# Title\n\n- item one\n- item two\n', 'item t'],
    ['a [link](https://x.y) b\n', 'lin'],
    ['> quoted *text* here\n', 'tex'],
    ['- [ ] task one\n- [x] task two\n', 'task t'],
    ['## Heading `code` end\n\npara\n', 'cod'],
    ['```js\nlet a = 1;\nlet b = 2;\n```\n', 'b ='],
    ['| a | b |\n| --- | --- |\n| cell | other |\n', 'oth'],
    ['text with ~~struck~~ and ==marked== words\n', 'mark'],
  ])('%j round-trips the caret after %j', (markdown, text) => {
    const doc = read(markdown);
    const pos = richPosAfter(doc, text);
    const offset = mapCaretToSource(doc, pos, markdown);
    expect(markdown.slice(0, offset).endsWith(text.slice(-1))).toBe(true);
    expect(mapCaretToRich(markdown, offset, doc)).toBe(pos);
  });

  test('the start maps to the start', () => {
    const doc = read('hello\n');
    expect(mapCaretToSource(doc, 0, 'hello\n')).toBe(0);
    expect(mapCaretToRich('hello\n', 0, doc)).toBe(0);
  });
});
