import { describe, expect, it } from 'vitest';
import type { NotebookNode } from '$lib/records';
import { chooseStartView, findNotebook } from './startView';

const node = (relative_path: string, children: NotebookNode[] = []): NotebookNode => ({
  name: relative_path,
  path: `/v/${relative_path}`,
  relative_path,
  children,
  note_count: 1,
});

describe('start view', () => {
  it.each([
    [false, 'daily', { mode: 'trash' }, { mode: 'daily' }],
    [false, 'graph', { mode: 'trash' }, { mode: 'all' }],
    [
      true,
      'tasks',
      { mode: 'notebook', notebook: 'a/b' },
      { mode: 'notebook', relativePath: 'a/b' },
    ],
    [true, 'tasks', { mode: 'notebook', notebook: null }, { mode: 'tasks' }],
    [true, null, { mode: 'tag', tag: 'work' }, { mode: 'tag', tag: 'work' }],
    [true, null, { mode: 'tag', tag: '' }, { mode: 'all' }],
    [true, null, { mode: 'trash' }, { mode: 'trash' }],
    [true, 'quickaccess', { mode: 'graph' }, { mode: 'quickaccess' }],
  ])('restore %s, setting %s, remembered %j → %j', (restore, setting, remembered, view) => {
    expect(chooseStartView(restore, setting, { notebook: null, tag: null, ...remembered })).toEqual(
      view,
    );
  });

  it('finds notebooks depth first and the vault root as the unfiled notes', () => {
    const tree = [node('a', [node('a/b')]), node('c')];
    expect(findNotebook(tree, 'a/b', '/v', 0)?.path).toBe('/v/a/b');
    expect(findNotebook(tree, 'gone', '/v', 0)).toBeNull();
    expect(findNotebook(tree, '', '/v', 7)).toMatchObject({
      name: 'Unfiled Notes',
      path: '/v',
      note_count: 7,
    });
  });
});
