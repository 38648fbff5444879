import { describe, expect, test } from 'vitest';
import type { Node as PMNode } from '@tiptap/pm/model';
import { noteSchema, read, reopen, rewrite } from '../testing/docs';
import { renderNoteHtml } from './renderNoteHtml';
import { serializeBlock, serializeNote } from './writer';
import { loadDocument } from '../model/loadDocument';
import { noteKnownLines } from './knownLines';

const titles = [
  { path: 'Note.md', title: 'Note' },
  { path: 'deep/down/Note.md', title: 'Note' },
  { path: 'folder/Note.md', title: 'Folder note' },
];

describe('reading', () => {
  test.each([
    ['$5 and $6', 'no math when a digit follows the closing $', '<p>$5 and $6</p>'],
    ['$x$$', 'no math when $ follows the closing $', '<p>$x$$</p>'],
    ['a $x^2$ b', 'inline math', 'data-math-inline="x%5E2"'],
    ['$$\nx\n', 'unclosed display math is text', '<p>$$ x</p>'],
    ['$$\n\\frac{a}{b}\n$$', 'display math', 'data-math-block="%5Cfrac%7Ba%7D%7Bb%7D"'],
    [
      "![a](my photo.png 'Caption')",
      'legacy image with a space and a title',
      '<img src="my%20photo.png" alt="a" title="Caption">',
    ],
    ['![a](my photo.png', 'unclosed legacy image is text', '<p>![a](my photo.png</p>'],
    [
      "[spec](docs/spec sheet.pdf 'Spec')",
      'legacy link',
      '<a href="docs/spec%20sheet.pdf" title="Spec">spec</a>',
    ],
    ['- [X] item', 'upper-case X is no task', '<li>[X] item</li>'],
    ['1. [x] item', 'ordered lists hold no tasks', '<li>[x] item</li>'],
    [
      '- [x] done\n- [ ] open',
      'task list',
      '<ul data-type="taskList">\n<li data-type="taskItem" data-checked="true">done</li>',
    ],
    [':::img-grid cols=5\n![a](a.png)\n:::', 'five columns is no grid', '<p>:::img-grid cols=5'],
    [
      ':::img-grid masonry cols=3\n![a](a.png)\n![b](b.png)\n:::',
      'masonry grid',
      '<div data-img-grid="" data-cols="3" data-layout="masonry" class="img-grid">',
    ],
    [
      '```orvelle-secret\nabc\n',
      'unclosed secret is code',
      '<pre><code class="language-orvelle-secret">abc</code></pre>',
    ],
    ['```orvelle-secret\na"b\n```', 'closed secret', '<div data-secret-block="a%22b"></div>'],
    [
      '<foo> and <!-- note -->',
      'unknown tag and comment are text',
      '<p>&lt;foo&gt; and &lt;!-- note --&gt;</p>',
    ],
    ['<!-- -->', 'empty paragraph marker', '<p></p>'],
    ['| a |\n| --- |\n| x \\| y |', 'escaped pipe in a cell', '<td>x | y</td>'],
    ['`` ` ``', 'code span of a backtick', '<code style="white-space: pre-wrap">`</code>'],
    ['`   `', 'code span of spaces keeps them', '<code style="white-space: pre-wrap">   </code>'],
    [
      '==mark== ^sup^ ~sub~',
      'extra inline syntaxes',
      '<mark>mark</mark> <sup>sup</sup> <sub>sub</sub>',
    ],
    ['^a b^', 'no superscript over a space', '<p>^a b^</p>'],
    [
      'para\n\n![i](a.png)',
      'image after a blank line restores the empty paragraph',
      '<p></p>\n<p><img',
    ],
    ['![i](//home/me/a.png)', 'extra slashes before home/', 'src="/home/me/a.png"'],
    ['a\nb', 'soft break renders as a space', '<p>a b</p>'],
    ['    indented', 'indented text stays a paragraph', '<p>indented</p>'],
    ['[x](javascript:alert(1))', 'script links are not links', '<p>[x](javascript:alert(1))</p>'],
    [
      '<div data-pdf-src="a.pdf" data-pdf-name="A"></div>',
      'PDF block without preview',
      'class="pdf-embed-mobile"><a href="a.pdf" class="pdf-link-mobile">📄 A</a>',
    ],
    ['![x|size=medium](a.png)', 'image size in the alt text', 'alt="x" data-size="medium"'],
  ])('%s: %s', (markdown, _why, expected) => {
    expect(renderNoteHtml(markdown, {})).toContain(expected);
  });

  test.each([
    [
      '[[Note#Section|see here]]',
      'data-path="Note.md" data-title="Note#Section" class="wiki-link">see here<',
    ],
    ['[[folder/Note]]', 'data-path="folder/Note.md"'],
    ['[[Missing]]', 'data-path="" data-title="Missing"'],
  ])('wiki link %s', (markdown, expected) => {
    expect(renderNoteHtml(markdown, { wikiLinkTitles: titles })).toContain(expected);
  });

  test('wiki links stay text without the title list', () => {
    expect(renderNoteHtml('[[Note]]', {})).toBe('<p>[[Note]]</p>\n');
  });

  test('a long run of brackets stays linear', () => {
    const text = '[a](b '.repeat(20000);
    const started = Date.now();
    renderNoteHtml(text, {});
    expect(Date.now() - started).toBeLessThan(5000);
  });
});

// Bodies the writer produces exactly as given: the dialect's canonical forms.
const canonical = [
  'Hello **world** and *it* and ~~gone~~ and <u>under</u>\n',
  '# Title\n\nSome `code` here\n',
  '###### Six\n',
  '- a\n- b\n    - c\n    - d\n- e\n',
  '1. one\n2. two\n    1. inner\n',
  '3. three\n4. four\n',
  '- [ ] task\n- [x] done\n    - [ ] nested\n',
  '| a | b | c |\n| :--- | :---: | ---: |\n| 1 | 2 | 3 |\n',
  '```js\nlet a = 1;\n```\n',
  '````\n```\ninner\n```\n````\n',
  '> quote\n>\n> second\n',
  'price $5 and $6\n',
  '$x$ math and $y$\n',
  '$$\nx^2\n$$\n',
  '==hi== ^sup^ ~sub~ <mark data-color="#f5e050">c</mark>\n',
  '[[Note#S|see here]] and [[Note]]\n',
  '``a`b`` and `` `x` ``\n',
  '<foo> and <!-- note -->\n',
  'text\n\n---\n\nmore\n',
  ':::img-grid cols=3 masonry\n![a](a.png)\n![b](b.png)\n:::\n',
  'para\n\n![i](a.png)\n![j](b.png)\n\nend\n',
  '<!-- -->\n# H\n',
  '\\# not a heading\n',
  '- \\[ ] not a task\n',
  'a [link](https://example.com "Title") here\n',
  'line one  \nline two\n',
  '![a|size=medium](a.png "T")\n',
  '<img src="a.png" alt="x" width="300">\n',
  '```orvelle-secret\npayload\n```\n',
  '<div data-pdf-src="a.pdf" data-pdf-name="A" class="pdf-embed"></div>\n',
  '&emsp;indented start\n',
  'snake_case_name and 2*3*4\n',
  '- a\n\n* b\n',
  '1. a\n\n1) b\n',
  '<span style="color: #ef4444">red</span> text\n',
];

describe('writing', () => {
  test.each(canonical)('%j is written back unchanged', (body) => {
    expect(rewrite(body)).toBe(body);
  });

  test.each([
    ["![a](my photo.png 'Caption')\n", '![a](my%20photo.png "Caption")\n'],
    ['<!-- -->\n\n# H\n', '<!-- -->\n# H\n'],
    ['* star\n* list\n', '- star\n- list\n'],
    ['Setext\n======\n', '# Setext\n'],
    ['__bold__\n', '**bold**\n'],
    ['text\n\n\n\nmore\n', 'text\n\nmore\n'],
    ['```\n`\n```\n', '```\n`\n```\n'],
    ['\\*not emphasis\\*\n', '\\*not emphasis*\n'],
  ])('%j is written in the canonical form %j', (body, expected) => {
    expect(rewrite(body)).toBe(expected);
  });

  test.each(canonical.concat(['* a\n* b\n', '> a\n> b\n', 'Setext\n---\n\nx\n']))(
    '%j re-reads to the same document',
    (body) => {
      expect(read(rewrite(body)).eq(read(body))).toBe(true);
    },
  );
});

function doc(json: unknown): PMNode {
  return noteSchema().nodeFromJSON(json);
}
const text = (t: string, marks?: unknown[]) => ({
  type: 'text',
  text: t,
  ...(marks ? { marks } : {}),
});
const para = (...content: unknown[]) => ({ type: 'paragraph', content });
const image = (attrs: Record<string, unknown>) => ({ type: 'image', attrs });

describe('writing documents', () => {
  test.each([
    [
      'bold over a trailing space moves the space out',
      [para(text('a ', [{ type: 'bold' }]), text('b'))],
      '**a** b\n',
    ],
    [
      'no empty delimiter pairs',
      [para(text('x'), text(' ', [{ type: 'bold' }]), text('y'))],
      'x y\n',
    ],
    ['dollars stay bare when no math can arise', [para(text('price $5'))], 'price $5\n'],
    ['dollars that would read as math are escaped', [para(text('$a$'))], '\\$a\\$\n'],
    [
      'a paragraph that reads as a heading is escaped',
      [para(text('# not a heading'))],
      '\\# not a heading\n',
    ],
    [
      'a plain item that would read as a task is escaped',
      [{ type: 'bulletList', content: [{ type: 'listItem', content: [para(text('[ ] x'))] }] }],
      '- \\[ ] x\n',
    ],
    [
      'a code span holding a backtick at its edge gets padded double fences',
      [para(text('`x', [{ type: 'code' }]))],
      '`` `x ``\n',
    ],
    [
      'an image with a width is a tag',
      [para(image({ src: 'a.png', alt: 'x', width: '300' }))],
      '<img src="a.png" alt="x" width="300">\n',
    ],
    [
      'an image sized medium keeps the size in the alt',
      [para(image({ src: 'a.png', alt: 'alt', size: 'medium' }))],
      '![alt|size=medium](a.png)\n',
    ],
    [
      'empty paragraphs around images and headings',
      [
        para(text('first')),
        { type: 'paragraph' },
        para(image({ src: 'a.png', alt: 'a' })),
        para(image({ src: 'b.png', alt: 'b' })),
        para(text('last')),
        { type: 'paragraph' },
        { type: 'heading', attrs: { level: 2 }, content: [text('H')] },
      ],
      'first\n\n![a](a.png)\n![b](b.png)\n\nlast\n\n<!-- -->\n## H\n',
    ],
  ])('%s', (_why, content, expected) => {
    expect(serializeNote(doc({ type: 'doc', content }))).toBe(expected);
  });

  test('a table with a merged cell is written as HTML that reads back the same', () => {
    const table = doc({
      type: 'doc',
      content: [
        {
          type: 'table',
          content: [
            {
              type: 'tableRow',
              content: [{ type: 'tableHeader', attrs: { colspan: 2 }, content: [para(text('h'))] }],
            },
            {
              type: 'tableRow',
              content: [
                { type: 'tableCell', content: [para(text('a'))] },
                { type: 'tableCell', content: [para(text('b'))] },
              ],
            },
          ],
        },
      ],
    });
    const written = serializeNote(table);
    expect(written).toMatch(/^<table[^\n]*colspan="2"/);
    expect(read(written).eq(table)).toBe(true);
  });

  test('a table without a header row is HTML', () => {
    const table = doc({
      type: 'doc',
      content: [
        {
          type: 'table',
          content: [
            { type: 'tableRow', content: [{ type: 'tableCell', content: [para(text('a'))] }] },
          ],
        },
      ],
    });
    expect(serializeNote(table)).toMatch(/^<table/);
  });

  test('a paragraph that reads as a heading is kept when the note already had that line', () => {
    const body = serializeNote(doc({ type: 'doc', content: [para(text('# kept'))] }), {
      knownLines: noteKnownLines('# kept\n'),
    });
    expect(body).toBe('# kept\n');
  });

  test('a collapsible section with a multi-line code block is written on one line', () => {
    const details = doc({
      type: 'details',
      content: [
        { type: 'detailsSummary', content: [text('More')] },
        {
          type: 'detailsContent',
          content: [{ type: 'codeBlock', content: [text('a\nb')] }],
        },
      ],
    });
    const written = serializeBlock(details);
    expect(written.trimEnd()).not.toContain('\n');
    expect(written).toContain('a&#10;b');
    expect(read(written).firstChild!.type.name).toBe('details');
    expect(read(written).firstChild!.textContent).toBe('Morea\nb');
  });
});

describe('untouched blocks keep their text', () => {
  const messy = [
    '* star list\n* second\n\n\nSetext heading\n--------------\nA paragraph\nwrapped by hand.\n\n[ref]: https://example.com\n\nUses [ref] here.\n',
    '+ plus\n+ list\n\n1) paren\n2) list\n\n***\n\n~~~\nfenced with tildes\n~~~\n',
    'Trailing spaces  \nhard break\n\n> quote\nlazy continuation\n',
    '__underscored__ and _em_\n\n| a | b |\n|---|---|\n| 1 | 2 |\n',
  ];

  test.each(messy)('reopening %j writes the same text', (body) => {
    expect(reopen(body)).toBe(body);
  });

  test('an edit changes only the block it touched', () => {
    const body = messy[0]!;
    const schema = noteSchema();
    const { doc: loaded, sources } = loadDocument(schema, body, {});
    const para = loaded.child(2);
    const changed = schema.nodes.paragraph!.create(
      null,
      schema.text(`${para.textContent} Edited.`),
    );
    const children: PMNode[] = [];
    loaded.forEach((node, _o, i) => children.push(i === 2 ? changed : node));
    const next = schema.nodes.doc!.create(null, children);
    const written = serializeNote(next, { sources, knownLines: noteKnownLines(body) });
    // The edited paragraph is written anew (one line, set off by a blank line); every other
    // block, and the reference definition between them, keeps its text.
    expect(written).toBe(
      body.replace(
        '--\nA paragraph\nwrapped by hand.',
        '--\n\nA paragraph wrapped by hand. Edited.',
      ),
    );
  });
});

test('an unclosed tag in one block does not take the next blocks with it', () => {
  const body = '<div>\nopen block\n\nnext paragraph\n\n- list\n';
  expect(reopen(body)).toBe(body);
});
