import { expect, test } from 'vitest';
import { noteSchema } from '../testing/docs';
import { DocumentBuilder, loadDocument, readBlocks } from './loadDocument';

// One loose list whose items turn into tasks reads as a bullet list and a task list; the
// blocks around it keep their sources, so an edit elsewhere leaves them byte for byte.
test('a list that turns into tasks reads as two lists and the other blocks keep their sources', () => {
  const body = 'First *one*.\n\n- item\n\n- [ ] task\n\nLast __two__.\n';
  const { doc, sources } = loadDocument(noteSchema(), body);
  expect(doc.content.content.map((node) => node.type.name)).toEqual([
    'paragraph',
    'bulletList',
    'taskList',
    'paragraph',
  ]);
  expect(sources.get(doc.child(0))?.text).toBe('First *one*.\n');
  expect(sources.get(doc.child(3))?.text).toBe('Last __two__.\n');
});

test('slices add their own nodes and leave the document already built alone', () => {
  const body = Array.from({ length: 10 }, (_, i) => `Block ${i}.`).join('\n\n');
  const builder = new DocumentBuilder(noteSchema(), body, readBlocks(body));
  expect(builder.take(4)).toHaveLength(4);
  const first = builder.document();
  const rest = builder.take(Infinity);
  expect(rest.map((node) => node.textContent)).toEqual(
    Array.from({ length: 6 }, (_, i) => `Block ${i + 4}.`),
  );
  expect(first.childCount).toBe(4);
  expect(builder.document().childCount).toBe(10);
});

// Text an HTML block or a tight list item leaves after a block element reads as a paragraph of
// its own; the line break before it is no part of its text, or the written note would begin
// that paragraph with a space that a read drops.
test.each([
  ['after a div', '<div>\nbar\n</div>\n*foo*\n', ['bar', '*foo*']],
  [
    'after a heading in a tight item',
    '- # Foo\n- Bar\n  ---\n  baz\n',
    ['', 'Foo', '', 'Bar', 'baz'],
  ],
  ['after a nested list', '<ul><li>a</li></ul>\n  tail\n', ['a', 'tail']],
])('text %s starts without a space', (_name, body, texts) => {
  const { doc } = loadDocument(noteSchema(), body);
  const found: string[] = [];
  doc.descendants((node) => {
    if (node.isTextblock) found.push(node.textContent);
    return true;
  });
  expect(found).toEqual(texts);
});

test('code text at the start of a paragraph keeps its spaces', () => {
  const { doc } = loadDocument(noteSchema(), '<p data-orvelle-code=""><code>  two</code></p>\n');
  expect(doc.firstChild!.textContent).toBe('  two');
});

// A cell's width comes from its own attribute or its table's column group, and a table
// without either gives its cells none.
test.each([
  [
    'a column group',
    '<table><colgroup><col width="120"><col width="80"></colgroup><tr><td>a</td><th>b</th></tr></table>',
    [[120], [80]],
  ],
  ['none', '<table><tr><td>a</td><th>b</th></tr></table>', [null, null]],
  ['a cell of its own', '<table><tr><td colwidth="50">a</td><td>b</td></tr></table>', [[50], null]],
  [
    'a group and a cell of its own',
    '<table><colgroup><col width="7"><col width="9"></colgroup><tr><td colwidth="50">a</td><td>b</td></tr></table>',
    [[50], [9]],
  ],
])('cells read in a table with %s have their widths', (_name, html, widths) => {
  const { doc } = loadDocument(noteSchema(), `${html}\n`);
  const found: unknown[] = [];
  doc.descendants((node) => {
    if (node.type.spec.tableRole === 'cell' || node.type.spec.tableRole === 'header_cell')
      found.push(node.attrs.colwidth);
    return true;
  });
  expect(found).toEqual(widths);
});
