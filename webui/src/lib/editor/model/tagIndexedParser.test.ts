// The loading parser tries fewer rules per element than the framework's; it must still pick
// the same rule everywhere: every block of realistic notes, of a long generated note and of the
// CommonMark examples reads into equal nodes with both.
import { afterAll, expect, test } from 'vitest';
import { tests as commonmarkExamples } from 'commonmark-spec';
import { DOMParser as PMDOMParser, type Node as PMNode } from '@tiptap/pm/model';
import { mountEmptyRichEditor, unmountRichEditors } from '../testing/richEditors';
import { readBlocks, TagIndexedParser } from './loadDocument';
import { bigNote } from '../../../../../tests/bench/bignote/bigNote.mjs';

afterAll(unmountRichEditors);

const files = import.meta.glob<string>(
  ['../markdown/testdata/documents/*.md', '../markdown/testdata/notes/*.md'],
  { query: '?raw', import: 'default', eager: true },
);

const { rich } = mountEmptyRichEditor();
const schema = rich.editor.schema;
const framework = PMDOMParser.fromSchema(schema);
const indexed = new TagIndexedParser(schema);

function read(parser: PMDOMParser, html: string): PMNode[] {
  const template = document.createElement('template');
  template.innerHTML = html;
  const nodes: PMNode[] = [];
  parser.parseSlice(template.content).content.forEach((node) => nodes.push(node));
  parser.parse(template.content).forEach((node) => nodes.push(node));
  return nodes;
}

const cases: [string, string][] = [
  ...Object.entries(files).map(([name, text]): [string, string] => [name, text]),
  ['a generated long note', bigNote(60_000)],
  ...commonmarkExamples.map((t): [string, string] => [`CommonMark ${t.number}`, t.markdown]),
  [
    'raw HTML the rules tell apart',
    '<div data-math-block="x"></div>\n\n<div data-callout="note">text</div>\n\n<svg><p>in svg</p></svg>\n\n<DIV DATA-PAGE-BREAK></DIV>\n\n<details><summary>s</summary>body</details>\n\n<img src="a.png"> <img src="data:x">\n',
  ],
];

test.each(cases)('%s reads into the same nodes with both parsers', (_name, body) => {
  for (const block of readBlocks(body)) {
    const mine = read(indexed, block.html);
    const theirs = read(framework, block.html);
    expect(mine.length, block.html).toBe(theirs.length);
    mine.forEach((node, i) => expect(node.eq(theirs[i]!), block.html).toBe(true));
  }
});
