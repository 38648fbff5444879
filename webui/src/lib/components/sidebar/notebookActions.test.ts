// The manual order a notebook dropped beside another gets.
import { describe, expect, it } from 'vitest';
import { reorderedPositions } from './notebookActions.svelte';

const siblings = ['/v/a', '/v/b', '/v/c'];

describe('reorderedPositions', () => {
  it.each([
    ['/v/c', '/v/a', 'above', ['/v/c', '/v/a', '/v/b']],
    ['/v/a', '/v/c', 'below', ['/v/b', '/v/c', '/v/a']],
    ['/v/a', '/v/b', 'below', ['/v/b', '/v/a', '/v/c']],
    ['/v/c', '/v/b', 'above', ['/v/a', '/v/c', '/v/b']],
    // A notebook just moved in from another folder is not among the siblings yet.
    ['/v/x', '/v/b', 'above', ['/v/a', '/v/x', '/v/b', '/v/c']],
  ] as const)('%s %s→%s', (moved, target, position, shown) => {
    const next = reorderedPositions({}, siblings, moved, target, position);
    expect(Object.keys(next!).sort((x, y) => next![x]! - next![y]!)).toEqual(shown);
    expect(shown.map((path) => next![path])).toEqual(shown.map((_, index) => index));
  });

  it('keeps the entries of other folders and answers null for a target elsewhere', () => {
    const order = { '/v/other/q': 7 };
    expect(reorderedPositions(order, siblings, '/v/a', '/v/b', 'below')).toMatchObject(order);
    expect(reorderedPositions(order, siblings, '/v/a', '/v/z', 'below')).toBeNull();
  });
});
