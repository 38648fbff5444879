import { displayUrlForImage } from '../media/assetUrls';
import { describe, expect, test } from 'vitest';
import { noteSchema } from '../testing/docs';
import { markdownToSlice } from './pasteDrop';
import {
  attachmentMarkdown,
  attachmentReference,
  cleanPastedHtml,
  isImageOnlyHtml,
  kindOfName,
  kindOfType,
  looksLikeMarkdown,
  looksLikeRichHtml,
} from './pasteRules';

describe('what reads as Markdown', () => {
  test.each([
    ['# Heading', true],
    ['   ## Indented heading', true],
    ['> quoted', true],
    ['- item', true],
    ['12. item', true],
    ['```js', true],
    ['| a | b |', true],
    ['---', true],
    [':::img-grid', true],
    ['some **bold** text', true],
    ['a ~~gone~~ word', true],
    ['==marked==', true],
    ['run `npm ci`', true],
    ['see [docs](https://x.org)', true],
    ['link [[Note]]', true],
    ['an *emphasis* here', true],
    ['https://example.com/page', false],
    ['Just a sentence.', false],
    ['    # four spaces is code', false],
    ['2*3*4', false],
    ['   ', false],
  ])('%j: %s', (text, expected) => {
    expect(looksLikeMarkdown(text)).toBe(expected);
  });

  test.each([
    ['<p>plain</p>', false],
    ['<span style="color:red">x</span>', false],
    ['<h2>x</h2>', true],
    ['<p><strong>x</strong></p>', true],
    ['<a href="x">y</a>', true],
  ])('HTML %j is rich: %s', (html, expected) => {
    expect(looksLikeRichHtml(html)).toBe(expected);
  });

  test.each([
    ['', true],
    ['<img src="data:image/png;base64,AAA">', true],
    ['<meta charset="utf-8"><img src="x.png">', true],
    ['<img src="a"><img src="b">', false],
    ['<p>text</p>', false],
  ])('HTML %j is only an image: %s', (html, expected) => {
    expect(isImageOnlyHtml(html)).toBe(expected);
  });
});

describe('cleaning pasted HTML', () => {
  test('colours and fonts go, other styles stay, an emptied style is removed', () => {
    const out = cleanPastedHtml(
      '<p style="color: red; text-align: center">a</p><span style="font-family: Arial">b</span><font color="red" face="x" size="3">c</font>',
    );
    expect(out).toBe('<p style="text-align: center">a</p><span>b</span><font>c</font>');
  });

  test('images keep only the stored attributes and move a size suffix into data-size', () => {
    const out = cleanPastedHtml('<img src="a.png" alt="Cat|small" class="x" onclick="y()">');
    expect(out).toBe('<img src="a.png" alt="Cat" data-size="small">');
  });

  test('image sources become the addresses the editor shows, web images through the proxy', () => {
    const where = { notePath: '/v/Plan.md', vaultRoot: '/v' };
    const out = cleanPastedHtml(
      '<p>x</p><img src="https://example.org/cat.png" alt="Cat"><img src="data:image/png;base64,AA">',
      (src) => displayUrlForImage(src, where),
    );
    const images = [...new DOMParser().parseFromString(out, 'text/html').querySelectorAll('img')];
    expect(images.map((image) => image.getAttribute('src'))).toEqual([
      displayUrlForImage('https://example.org/cat.png', where),
      'data:image/png;base64,AA',
    ]);
    expect(images[0]!.getAttribute('src')).toMatch(/^(imgproxy:|https?:\/\/imgproxy\.)/);
  });
});

describe('attachments', () => {
  test.each([
    ['image/png', 'image'],
    ['application/pdf', 'pdf'],
    ['text/plain', 'file'],
    ['', 'file'],
  ])('type %j is %s', (type, kind) => {
    expect(kindOfType(type)).toBe(kind);
  });

  test.each([
    ['shot.PNG', 'image'],
    ['paper.pdf', 'pdf'],
    ['notes.txt', 'file'],
    ['noext', 'file'],
  ])('name %j is %s', (name, kind) => {
    expect(kindOfName(name)).toBe(kind);
  });

  test('references use forward slashes and encode each segment', () => {
    expect(attachmentReference('.orvelle\\attachments\\my file (1).png')).toBe(
      '.orvelle/attachments/my%20file%20(1).png',
    );
  });

  test('the text editor writes images as images and files as links with their size', () => {
    expect(attachmentMarkdown('a [b].png', 'r.png', 'image', 10)).toBe('![a \\[b\\].png](r.png) ');
    expect(attachmentMarkdown('paper.pdf', 'p.pdf', 'pdf', 5 * 1024 + 600)).toBe(
      '[paper.pdf (6 kB)](p.pdf) ',
    );
  });
});

describe('Markdown paste into the rich editor', () => {
  test('a heading line becomes a heading; one paragraph goes in inline', () => {
    const blocks = markdownToSlice(noteSchema(), '# Title\r\n\r\ntext')!;
    expect(blocks.content.firstChild?.type.name).toBe('heading');
    expect(blocks.content.childCount).toBe(2);
    const inline = markdownToSlice(noteSchema(), 'some **bold**')!;
    expect(inline.content.firstChild?.isText).toBe(true);
    expect(inline.content.lastChild?.marks[0]?.type.name).toBe('bold');
  });
});
