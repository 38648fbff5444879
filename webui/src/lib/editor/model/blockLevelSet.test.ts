// A set handed to the view through `blockLevel` gives each top-level block what the
// framework's own set gives it, over a realistic note with decorations at every level.
import { afterEach, expect, test } from 'vitest';
import type { Node as PMNode } from '@tiptap/pm/model';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import { mountRichEditor, unmountRichEditors } from '../testing/richEditors';
import { blockLevel } from './blockLevelSet';
import { fixtureBody } from '../pane/progressiveLoadCases';

afterEach(unmountRichEditors);

const widget = (pos: number) => Decoration.widget(pos, () => document.createElement('span'));

// Decorations of each kind the note's plugins make: widgets between and inside blocks, classes
// on top-level and nested blocks, inline runs inside a block and across two.
const KINDS: [string, (doc: PMNode) => Decoration[]][] = [
  [
    'widgets between top-level blocks',
    (doc) => {
      const out: Decoration[] = [];
      doc.forEach((_node, pos, index) => index % 3 === 0 && out.push(widget(pos)));
      return out;
    },
  ],
  [
    'classes on top-level blocks',
    (doc) => {
      const out: Decoration[] = [];
      doc.forEach((node, pos, index) => {
        if (index % 2 === 0) out.push(Decoration.node(pos, pos + node.nodeSize, { class: 'x' }));
      });
      return out;
    },
  ],
  [
    'widgets and inline runs inside blocks, classes on nested ones',
    (doc) => {
      const out: Decoration[] = [];
      doc.descendants((node, pos) => {
        if (node.isTextblock && node.content.size > 3) {
          out.push(widget(pos + 1), Decoration.inline(pos + 1, pos + 3, { class: 'y' }));
        } else if (!node.isText && !node.isTextblock && pos > 0) {
          out.push(Decoration.node(pos, pos + node.nodeSize, { class: 'z' }));
        }
        return true;
      });
      return out;
    },
  ],
];

function cases(doc: PMNode): [string, Decoration[]][] {
  const all = KINDS.map(([name, make]): [string, Decoration[]] => [name, make(doc)]);
  return [...all, ['every kind together', all.flatMap(([, list]) => list)]];
}

test.each(
  KINDS.map(([name], index) => [name, index] as const).concat([
    ['every kind together', KINDS.length],
  ]),
)('%s: every top-level block gets the same decorations', (_name, index) => {
  const { rich } = mountRichEditor(fixtureBody().slice(0, 20_000));
  const { doc } = rich.editor.state;
  const decorations = cases(doc)[index]![1];
  expect(decorations.length).toBeGreaterThan(10);
  const plain = DecorationSet.create(doc, decorations);
  const given = blockLevel(plain);
  expect(given).not.toBe(plain);
  expect(given.find()).toEqual(plain.find());
  doc.forEach((child, offset) => {
    expect(given.forChild(offset, child)).toBe(plain.forChild(offset, child));
  });
});

test('a set with an inline run at its top level is given as it is', () => {
  const { rich } = mountRichEditor(fixtureBody().slice(0, 20_000));
  const { doc } = rich.editor.state;
  // From inside the first block into the second: the framework cuts it into both.
  const across = Decoration.inline(2, doc.child(0).nodeSize + 2, { class: 'w' });
  const plain = DecorationSet.create(doc, [across, widget(0)]);
  expect(blockLevel(plain)).toBe(plain);
  expect(blockLevel(DecorationSet.empty)).toBe(DecorationSet.empty);
  expect(blockLevel(null)).toBe(null);
});
