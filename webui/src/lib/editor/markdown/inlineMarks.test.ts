import { describe, expect, test } from 'vitest';
import type { Node as PMNode } from '@tiptap/pm/model';
import { noteSchema, read } from '../testing/docs';
import { serializeNote } from './writer';

type MarkJSON = { type: string; attrs?: Record<string, unknown> };

const text = (t: string, ...marks: MarkJSON[]) => ({
  type: 'text',
  text: t,
  ...(marks.length ? { marks } : {}),
});
const link = (href: string): MarkJSON => ({ type: 'link', attrs: { href } });
const wiki = (title: string): MarkJSON => ({ type: 'wikiLink', attrs: { title, path: '' } });
const bold: MarkJSON = { type: 'bold' };
const italic: MarkJSON = { type: 'italic' };
const strike: MarkJSON = { type: 'strike' };
const code: MarkJSON = { type: 'code' };

function paragraph(...content: unknown[]): PMNode {
  return noteSchema().nodeFromJSON({ type: 'doc', content: [{ type: 'paragraph', content }] });
}

// Marks that cover part of a run of differently marked text: a link over mixed text must stay
// one link, and text around a link keeps one pair of delimiters.
describe('marks over part of a run', () => {
  test.each([
    [
      'bold on the first word of a link',
      [text('bold', bold, link('x')), text(' text', link('x'))],
      '[**bold** text](x)\n',
    ],
    [
      'italic on the last word of a link',
      [text('see ', link('x')), text('here', italic, link('x'))],
      '[see *here*](x)\n',
    ],
    [
      // Code holds no other mark, so the link cannot run on through it.
      'code in the middle of link text',
      [text('run ', link('x')), text('make', code), text(' now', link('x'))],
      '[run ](x)`make`[ now](x)\n',
    ],
    [
      'strike on the first word of a link',
      [text('old', strike, link('x')), text(' new', link('x'))],
      '[~~old~~ new](x)\n',
    ],
    [
      'bold over a whole link keeps the link inside',
      [text('both', bold, link('x'))],
      '**[both](x)**\n',
    ],
    [
      'a link inside bold text',
      [text('see ', bold), text('here', bold, link('x')), text(' now', bold)],
      '**see [here](x) now**\n',
    ],
    [
      'bold reaching past the end of a link',
      [text('a ', link('x')), text('b', bold, link('x')), text('c', bold)],
      '[a **b**](x)**c**\n',
    ],
    [
      'italic running on past bold',
      [text('both', bold, italic), text(' more', italic)],
      '***both** more*\n',
    ],
    [
      'two adjacent links to different targets',
      [text('one', link('x')), text('two', link('y'))],
      '[one](x)[two](y)\n',
    ],
    [
      'adjacent links with bold crossing them',
      [text('one', bold, link('x')), text('two', bold, link('y'))],
      '**[one](x)[two](y)**\n',
    ],
    [
      'a wiki link next to bold text',
      [text('Note', wiki('Note')), text(' '), text('and', bold), text(' more')],
      '[[Note]] **and** more\n',
    ],
    [
      'bold text then a wiki link',
      [text('read', bold), text(' '), text('Note', wiki('Note'))],
      '**read** [[Note]]\n',
    ],
    [
      'bold over a wiki link and the text after it',
      [text('Note', bold, wiki('Note')), text(' too', bold)],
      '**[[Note]] too**\n',
    ],
  ])('%s', (_why, content, expected) => {
    const doc = paragraph(...content);
    const written = serializeNote(doc);
    expect(written).toBe(expected);
    expect(read(written).eq(doc)).toBe(true);
  });
});

// Text whose characters would read back as markup is escaped, and only there: the written
// block must read back as the same marks over the same text, not merely the same letters.
describe('text that would read as markup', () => {
  const hardBreak = (...marks: MarkJSON[]) => ({
    type: 'hardBreak',
    ...(marks.length ? { marks } : {}),
  });
  test.each([
    [
      'brackets that would make a link',
      [text('[not a link](/foo) here')],
      '\\[not a link](/foo) here\n',
    ],
    ['a star at the edge of italic text', [text('foo '), text('*zq', italic)], 'foo *\\*zq*\n'],
    ['a star at the edge of bold text', [text('foo '), text('*zq', bold)], 'foo **\\*zq**\n'],
    ['a backslash before a mark', [text('\\'), text('emphasis', italic)], '\\\\*emphasis*\n'],
    ['an open bracket in link text', [text('link [bar', link('/uri'))], '[link \\[bar](/uri)\n'],
    [
      'an exclamation mark before a link',
      [text('!'), text('foo', link('/url'))],
      '\\![foo](/url)\n',
    ],
    [
      'backslashes and a bracket in link text',
      [text('https://a.example/\\[\\', link('https://a.example/%5C%5B%5C'))],
      '[https://a.example/\\\\\\[\\\\](https://a.example/%5C%5B%5C)\n',
    ],
    ['plain prose with a lone star', [text('2 * 3 is [six] here')], '2 * 3 is [six] here\n'],
    [
      'a hard break inside italic text',
      [text('foo', italic), hardBreak(italic), text('bar', italic)],
      '*foo  \nbar*\n',
    ],
    [
      'a destination holding a character reference',
      [text('a', link('url%20&quot;x&quot;'))],
      '[a](url%20\\&quot;x\\&quot;)\n',
    ],
    [
      'a destination no Markdown link reads back as',
      [text('x', link('a`b'))],
      '<a href="a`b">x</a>\n',
    ],
  ])('%s', (_why, content, expected) => {
    const doc = paragraph(...content);
    const written = serializeNote(doc);
    expect(written).toBe(expected);
    expect(read(written).eq(doc)).toBe(true);
  });
});

// An image inside a line of text keeps the text around it as it was.
describe('images inside text', () => {
  const image = (src: string, alt = 'a') => ({ type: 'image', attrs: { src, alt } });
  test.each([
    ['an image after a space starts a line', [text('see '), image('x.png')], 'see\n![a](x.png)\n'],
    [
      'an image right after a word',
      [text('see'), image('x.png'), text('zq')],
      'see![a](x.png)zq\n',
    ],
  ])('%s', (_why, content, expected) => {
    const doc = paragraph(...content);
    const written = serializeNote(doc);
    expect(written).toBe(expected);
    expect(read(written).eq(doc)).toBe(true);
  });
});
