import { describe, expect, test } from 'vitest';
import type { Node as PMNode } from '@tiptap/pm/model';
import { noteSchema, read, reopen, rewrite } from '../testing/docs';
import { serializeNote } from '../markdown/writer';
import { renderNoteHtml } from '../markdown/renderNoteHtml';
import {
  CALLOUT_MENU,
  calloutGroup,
  defaultCalloutTitle,
  normalizeCustomType,
  parseCalloutMarker,
} from './callouts';
import { calloutFromPlainText } from './calloutTyping';

function callouts(doc: PMNode): PMNode[] {
  const found: PMNode[] = [];
  doc.descendants((node) => {
    if (node.type.name === 'callout') found.push(node);
  });
  return found;
}

function onlyCallout(body: string): PMNode {
  const doc = read(body);
  expect(doc.childCount).toBe(1);
  expect(doc.firstChild!.type.name).toBe('callout');
  return doc.firstChild!;
}

const ALIASES: [string, string][] = [
  ['note', 'note'],
  ['abstract', 'abstract'],
  ['summary', 'abstract'],
  ['tldr', 'abstract'],
  ['info', 'info'],
  ['todo', 'todo'],
  ['tip', 'tip'],
  ['hint', 'tip'],
  ['important', 'tip'],
  ['success', 'success'],
  ['check', 'success'],
  ['done', 'success'],
  ['question', 'question'],
  ['help', 'question'],
  ['faq', 'question'],
  ['warning', 'warning'],
  ['caution', 'warning'],
  ['attention', 'warning'],
  ['failure', 'failure'],
  ['fail', 'failure'],
  ['missing', 'failure'],
  ['danger', 'danger'],
  ['error', 'danger'],
  ['bug', 'bug'],
  ['example', 'example'],
  ['quote', 'quote'],
  ['cite', 'quote'],
  ['my-type', 'custom'],
  ['constructor', 'custom'],
];

describe('reading', () => {
  test.each(ALIASES)('[!%s] reads as a callout of group %s and is written back', (type, group) => {
    const body = `> [!${type}] Title of ${type}\n> Body of ${type}.\n`;
    const html = renderNoteHtml(body);
    expect(html).toContain(`data-callout="${type}"`);
    expect(html).toContain(`data-callout-group="${group}"`);
    expect(html).not.toContain('<blockquote');
    const node = onlyCallout(body);
    expect(node.attrs).toEqual({
      type,
      title: `Title of ${type}`,
      foldable: false,
      folded: false,
    });
    expect(node.textContent).toBe(`Body of ${type}.`);
    expect(calloutGroup(type)).toBe(group);
    expect(rewrite(body)).toBe(body);
  });

  test.each([
    ['> [!tldr] Short\n', { type: 'tldr', title: 'Short', foldable: false, folded: false }],
    ['> [!Warning]-\n', { type: 'warning', title: '', foldable: true, folded: true }],
    ['> [!faq]+ Open one\n', { type: 'faq', title: 'Open one', foldable: true, folded: false }],
    ['>[!NOTE]\t  Spaced  \n', { type: 'note', title: 'Spaced', foldable: false, folded: false }],
    [
      '> [!note] **Bold** `title`\n',
      { type: 'note', title: 'Bold title', foldable: false, folded: false },
    ],
    ['> [!note] -x\n', { type: 'note', title: '-x', foldable: false, folded: false }],
    ['> [!a_b-9]\n', { type: 'a_b-9', title: '', foldable: false, folded: false }],
  ])('%j has the attributes %j', (body, attrs) => {
    expect(onlyCallout(body).attrs).toEqual(attrs);
  });

  test('a marker line alone holds one empty paragraph', () => {
    const node = onlyCallout('> [!note]\n');
    expect(node.childCount).toBe(1);
    expect(node.firstChild!.type.name).toBe('paragraph');
    expect(node.firstChild!.childCount).toBe(0);
  });

  test.each([
    ['a heading first', '> # H\n> [!x] y\n'],
    ['no marker', '> [x] y\n'],
    ['an empty type', '> [!] y\n'],
    ['a space in the type', '> [!my type] y\n'],
    ['a marker later in the line', '> see [!note]\n'],
  ])('a quote with %s stays a blockquote', (_name, body) => {
    const doc = read(body);
    expect(callouts(doc)).toHaveLength(0);
    expect(doc.firstChild!.type.name).toBe('blockquote');
  });

  test('the title line ends at the first line break; the rest is the first paragraph', () => {
    const node = onlyCallout('> [!info] Heads up\n> first *line*\n> still first\n>\n> second\n');
    expect(node.attrs.title).toBe('Heads up');
    expect(node.childCount).toBe(2);
    expect(node.child(0).textContent).toBe('first line still first');
    expect(node.child(1).textContent).toBe('second');
  });

  test('nested callouts are converted inside out', () => {
    const doc = read('> [!note] Outer\n> > [!bug]- Inner\n> > text\n>\n> after\n');
    const [outer, inner] = callouts(doc);
    expect(outer!.attrs.type).toBe('note');
    expect(outer!.child(0).type.name).toBe('callout');
    expect(outer!.child(1).textContent).toBe('after');
    expect(inner!.attrs).toMatchObject({ type: 'bug', foldable: true, folded: true });
  });

  test('a callout inside a list item and inside a plain quote', () => {
    expect(callouts(read('- item\n\n    > [!tip] x\n'))).toHaveLength(1);
    const quoted = read('> plain\n>\n> > [!tip] x\n');
    expect(quoted.firstChild!.type.name).toBe('blockquote');
    expect(callouts(quoted)).toHaveLength(1);
  });
});

describe('writing', () => {
  const roundTrips = [
    '> [!note]\n',
    '> [!tip] Title\n> Body text\n',
    '> [!warning]- Folded\n> Hidden\n',
    '> [!faq]+ Open\n> a\n>\n> b\n',
    '> [!note] Outer\n> > [!bug] Inner\n> > text\n',
    '> [!note] Outer\n> > [!bug]-\n>\n> tail\n',
    '> [!example] Steps\n> - one\n> - two\n',
    '> [!todo] Tasks\n> - [ ] open\n> - [x] done\n',
    '> [!info]\n> ```js\n> const a = 1;\n>\n> a++;\n> ```\n',
    '> [!todo]\n>\n> 2. two\n> 3. three\n',
    '> [!quote] Cite\n> > a quote in a callout\n',
    '> [!success]\n> $$\n> x^2\n> $$\n',
    '> [!danger] Table\n> | a | b |\n> | --- | --- |\n> | 1 | 2 |\n',
    '> [!labnotes] Lab\n> x\n',
    'Before\n\n> [!quote] Cite\n> words\n\nAfter\n',
    '> [!tip] One\n\n> [!tip] Two\n',
    '- item\n\n    > [!note] x\n',
  ];

  test.each(roundTrips)('%j is written anew byte for byte', (body) => {
    expect(rewrite(body)).toBe(body);
    expect(read(rewrite(body)).eq(read(body))).toBe(true);
  });

  test.each(roundTrips)('%j is saved untouched byte for byte', (body) => {
    expect(reopen(body)).toBe(body);
  });

  test.each([
    ['> [!Warning]-\n', '> [!warning]-\n'],
    ['>[!NOTE]   Title  \n>body\n', '> [!note] Title\n> body\n'],
    ['> [!tip]\n>\n> para\n', '> [!tip]\n> para\n'],
    ['> [!tip] Hard  \n> body\n', '> [!tip] Hard\n> body\n'],
  ])('%j is written in the canonical form %j', (body, expected) => {
    expect(rewrite(body)).toBe(expected);
  });

  const schema = () => noteSchema();
  const para = (text?: string) =>
    schema().nodes.paragraph!.create(null, text ? schema().text(text) : null);
  const callout = (attrs: Record<string, unknown>, content: PMNode[]) =>
    schema().nodes.callout!.create(attrs, content);
  const docOf = (...nodes: PMNode[]) => schema().nodes.doc!.create(null, nodes);

  test.each([
    ['a rule first', () => [schema().nodes.horizontalRule!.create(), para('after')]],
    [
      'an ordered list from 5',
      () => [
        schema().nodes.orderedList!.create({ start: 5 }, [
          schema().nodes.listItem!.create(null, [para('five')]),
        ]),
      ],
    ],
    ['a heading first', () => [schema().nodes.heading!.create({ level: 2 }, schema().text('H'))]],
    ['an empty paragraph between', () => [para('a'), para('b')]],
  ])('a callout holding %s written from the editor reads back the same', (_name, content) => {
    const doc = docOf(callout({ type: 'tip', title: 'T' }, content()));
    const written = serializeNote(doc);
    expect(read(written).eq(doc)).toBe(true);
  });

  test('the marker carries the sign and the trimmed title; trailing empty blocks are dropped', () => {
    const doc = docOf(
      callout({ type: 'note', title: '  Spaced  ', foldable: true, folded: false }, [
        para('x'),
        para(),
      ]),
      callout({ type: 'bug', title: '', foldable: true, folded: true }, [para()]),
    );
    expect(serializeNote(doc)).toBe('> [!note]+ Spaced\n> x\n\n> [!bug]-\n');
  });
});

describe('marker and names', () => {
  test.each([
    ['[!note]', { type: 'note', foldable: false, folded: false, title: '' }],
    ['  [!TIP]+title', { type: 'tip', foldable: true, folded: false, title: 'title' }],
    ['[!x]-\t t ', { type: 'x', foldable: true, folded: true, title: 't' }],
    ['[!x]+-', { type: 'x', foldable: true, folded: false, title: '-' }],
    ['[note]', null],
    ['[!no te]', null],
    ['[!ä]', null],
    ['x [!note]', null],
  ])('%j parses as %j', (line, marker) => {
    expect(parseCalloutMarker(line)).toEqual(marker);
  });

  test.each([
    ['my-type', 'My-type'],
    ['  tldr ', 'Tldr'],
    ['', 'Note'],
    ['   ', 'Note'],
  ])('type %j has the default title %j', (type, title) => {
    expect(defaultCalloutTitle(type)).toBe(title);
  });

  test.each([
    ['Lab Notes!', 'labnotes'],
    ['  Mixed_Case-2 ', 'mixed_case-2'],
    ['!!!', ''],
    ['Ünïcode', 'ncode'],
  ])('custom type %j is stored as %j', (typed, stored) => {
    expect(normalizeCustomType(typed)).toBe(stored);
  });

  test('the type menu lists the thirteen group types in order', () => {
    expect(CALLOUT_MENU.map((e) => e.type)).toEqual([
      'note',
      'abstract',
      'info',
      'todo',
      'tip',
      'success',
      'question',
      'warning',
      'failure',
      'danger',
      'bug',
      'example',
      'quote',
    ]);
  });
});

describe('pasted plain text', () => {
  test.each([
    [
      'a quoted callout',
      '> [!tip] Pasted\n> one\n>\n>two\n\n',
      { type: 'tip', title: 'Pasted' },
      ['one', '', 'two'],
    ],
    ['a marker alone', '>[!Faq]-', { type: 'faq', foldable: true, folded: true }, ['']],
    ['blank lines first', '\n  \n> [!note]\r\n> x\r\n', { type: 'note' }, ['x']],
    ['lines without a quote mark', '> [!info]\nplain\n', { type: 'info' }, ['plain']],
  ])('%s becomes a callout of paragraphs', (_name, text, attrs, paragraphs) => {
    const node = calloutFromPlainText(noteSchema(), text)!;
    expect(node.attrs).toMatchObject(attrs);
    const texts: string[] = [];
    node.forEach((child) => {
      expect(child.type.name).toBe('paragraph');
      texts.push(child.textContent);
    });
    expect(texts).toEqual(paragraphs);
  });

  test.each([
    ['no marker', '> just a quote\n'],
    ['a marker that is not whole', '> [!no te] x\n'],
    ['text before the marker', 'intro\n> [!note] x\n'],
  ])('%s is left to the normal paste', (_name, text) => {
    expect(calloutFromPlainText(noteSchema(), text)).toBeNull();
  });
});
