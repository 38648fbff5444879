// Tree orders, nested names, path rewriting, drops and menu placement.
import { describe, expect, it } from 'vitest';
import type { NotebookNode } from '$lib/records';
import {
  droppedNotePaths,
  dropZone,
  nestedNotebookName,
  parentPaths,
  placeMenu,
  rewriteNotebook,
  rewritePath,
  sortNotebookTree,
  subtreeNoteCount,
  visibleTreeRows,
} from './notebookTree';

function nb(path: string, children: NotebookNode[] = [], count = 0): NotebookNode {
  return {
    name: path.split('/').pop()!,
    path: `/v/${path}`,
    relative_path: path,
    children,
    note_count: count,
  };
}

describe('sortNotebookTree', () => {
  const tree = [nb('beta'), nb('Alpha', [nb('Alpha/z'), nb('Alpha/y')]), nb('gamma')];

  it('keeps the core order when alphabetical', () => {
    expect(sortNotebookTree(tree, 'alphabetical', { '/v/gamma': 0 }).map((n) => n.name)).toEqual([
      'beta',
      'Alpha',
      'gamma',
    ]);
  });

  it('puts positioned siblings first and the rest by name, at every level', () => {
    const sorted = sortNotebookTree(tree, 'manual', { '/v/gamma': 0, '/v/Alpha/z': 0 });
    expect(sorted.map((n) => n.name)).toEqual(['gamma', 'Alpha', 'beta']);
    expect(sorted[1]!.children.map((n) => n.name)).toEqual(['z', 'y']);
  });
});

describe('tree facts', () => {
  const tree = [nb('a', [nb('a/b', [nb('a/b/c')], 2)], 1), nb('d', [], 4)];

  it('lists parents depth first and counts a subtree', () => {
    expect(parentPaths(tree)).toEqual(['/v/a', '/v/a/b']);
    expect(subtreeNoteCount(tree[0]!)).toBe(3);
  });
});

describe('nestedNotebookName', () => {
  it.each([
    ['Projects / 2024', 'Projects/2024'],
    ['  Solo ', 'Solo'],
    ['a//b', null],
    ['/a', null],
    ['a/', null],
    ['a/./b', null],
    ['a/../b', null],
    ['a\\b', null],
    ['   ', null],
  ])('%j → %s', (text, name) => expect(nestedNotebookName(text)).toBe(name));
});

describe('rewritePath', () => {
  it.each([
    ['/v/a', '/v/a', '/v/x', '/v/x'],
    ['/v/a/n.md', '/v/a', '/v/x', '/v/x/n.md'],
    ['/v/a\\n.md', '/v/a', '/v/x', '/v/x\\n.md'],
    ['/v/ab/n.md', '/v/a', '/v/x', '/v/ab/n.md'],
  ])('%s after %s → %s', (path, from, to, result) =>
    expect(rewritePath(path, from, to)).toBe(result),
  );

  it('renames the active notebook and its relative path', () => {
    const node = nb('a/b');
    expect(rewriteNotebook(node, '/v', '/v/a', '/v/x')).toMatchObject({
      path: '/v/x/b',
      relative_path: 'x/b',
      name: 'b',
    });
    expect(rewriteNotebook(nb('c'), '/v', '/v/a', '/v/x')!.path).toBe('/v/c');
  });
});

describe('droppedNotePaths', () => {
  it('keeps vault notes from elsewhere, once each', () => {
    const text = '/v/a.md\r\n/v/Work/b.md\n\n/v/a.md\n/v/Other/c.md';
    expect(droppedNotePaths(text, '/v/Work', '/v')).toEqual(['/v/a.md', '/v/Other/c.md']);
  });

  it.each([
    ['/etc/passwd'],
    ['/v/../etc/x.md'],
    ['/vault2/x.md'],
    ['/v/Work/notes.txt'],
    ['https://example.com/x.md'],
  ])('moves nothing for %s', (text) =>
    expect(droppedNotePaths(text, '/v/Other', '/v')).toEqual([]),
  );
});

describe('drop zones and menus', () => {
  it.each([
    [0.1, 'above'],
    [0.29, 'above'],
    [0.3, 'into'],
    [0.7, 'into'],
    [0.71, 'below'],
  ] as const)('%d → %s', (ratio, zone) => expect(dropZone(ratio)).toBe(zone));

  it.each([
    [100, 100, { x: 100, y: 100 }],
    [900, 100, { x: 1000 - 220 - 8, y: 100 }],
    [100, 700, { x: 100, y: 800 - 300 - 8 }],
    [-20, -5, { x: 4, y: 4 }],
  ])('a 220×300 menu at %d,%d in 1000×800 lands at %o', (x, y, spot) =>
    expect(placeMenu(x, y, 220, 300, 1000, 800)).toEqual(spot),
  );

  it('never goes above or left of 4 px in a tiny window', () => {
    expect(placeMenu(50, 50, 220, 300, 100, 100)).toEqual({ x: 4, y: 4 });
  });
});

describe('visibleTreeRows', () => {
  const tree = [nb('a', [nb('a/b', [nb('a/b/c')]), nb('a/e')]), nb('d')];
  const renamed = [nb('x', [nb('x/b', [nb('x/b/c')]), nb('x/e')]), nb('d')];
  // Each row as its relative path, indented by its depth, "+" when collapsed.
  const show = (rows: ReturnType<typeof visibleTreeRows>) =>
    rows.map((row) =>
      row.kind === 'unfiled'
        ? 'unfiled'
        : `${'  '.repeat(row.depth)}${row.node.relative_path}${row.collapsed ? ' +' : ''}`,
    );

  it.each([
    ['nothing at all', [], [], 0, []],
    ['only unfiled notes', [], [], 3, ['unfiled']],
    ['nested, all expanded', tree, [], 0, ['a', '  a/b', '    a/b/c', '  a/e', 'd']],
    ['unfiled notes first', tree, [], 2, ['unfiled', 'a', '  a/b', '    a/b/c', '  a/e', 'd']],
    ['an inner notebook collapsed', tree, ['/v/a/b'], 0, ['a', '  a/b +', '  a/e', 'd']],
    ['a top notebook collapsed hides all below it', tree, ['/v/a', '/v/a/b'], 0, ['a +', 'd']],
    ['a collapsed leaf', tree, ['/v/d'], 0, ['a', '  a/b', '    a/b/c', '  a/e', 'd +']],
    [
      'a collapsed path no notebook has',
      tree,
      ['/v/gone', '/v/a/b/c/z'],
      0,
      ['a', '  a/b', '    a/b/c', '  a/e', 'd'],
    ],
    [
      'renamed, the stored path rewritten',
      renamed,
      ['/v/a'].map((path) => rewritePath(path, '/v/a', '/v/x')),
      0,
      ['x +', 'd'],
    ],
    [
      'renamed, an old path left over',
      renamed,
      ['/v/a'],
      0,
      ['x', '  x/b', '    x/b/c', '  x/e', 'd'],
    ],
  ] as Array<[string, NotebookNode[], string[], number, string[]]>)(
    '%s',
    (_name, nodes, collapsed, unfiled, expected) => {
      expect(show(visibleTreeRows(nodes, new Set(collapsed), unfiled))).toEqual(expected);
    },
  );

  it("keys every row uniquely and hands back the tree's own nodes", () => {
    const rows = visibleTreeRows(tree, new Set(), 1);
    expect(new Set(rows.map((row) => row.key)).size).toBe(rows.length);
    const c = rows.find((row) => row.kind === 'notebook' && row.node.relative_path === 'a/b/c');
    expect(c).toMatchObject({ key: '/v/a/b/c', node: tree[0]!.children[0]!.children[0] });
  });
});
