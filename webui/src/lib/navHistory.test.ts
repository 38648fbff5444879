import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { createNavHistory, remapPath } from './navHistory';

function opened(...paths: string[]) {
  const history = createNavHistory();
  for (const path of paths) history.push(path);
  return history;
}

describe('navigation history', () => {
  it('drops the forward entries when a new note is opened after stepping back', () => {
    const history = opened('A', 'B', 'C');
    expect(history.go(-1)).toBe('B');
    history.push('B');
    expect(history.go(-1)).toBe('A');
    history.push('A');
    history.push('D');
    expect(get(history)).toEqual({ stack: ['A', 'D'], index: 1, skipping: false });
    expect(history.go(1)).toBeNull();
  });

  it('adds nothing when the current note is opened again', () => {
    const history = opened('A', 'A');
    expect(get(history).stack).toEqual(['A']);
  });

  it.each([
    [-1, 0],
    [1, 1],
  ])('a step %i beyond the end returns null and changes nothing', (step, start) => {
    const history = opened('A', 'B');
    if (start === 0) {
      history.go(-1);
      history.push('A');
    }
    const before = get(history);
    expect(history.go(step)).toBeNull();
    expect(get(history)).toEqual(before);
  });

  it('swallows the push that a step causes', () => {
    const history = opened('A', 'B', 'C');
    expect(history.go(-1)).toBe('B');
    expect(get(history).skipping).toBe(true);
    history.push('B');
    expect(get(history)).toEqual({ stack: ['A', 'B', 'C'], index: 1, skipping: false });
  });

  it('records the next opening after a step whose note could not be read', () => {
    const history = opened('A', 'B');
    expect(history.go(-1)).toBe('A');
    history.abandonStep();
    history.push('C');
    expect(get(history)).toEqual({ stack: ['A', 'C'], index: 1, skipping: false });
  });

  it('clear empties everything', () => {
    const history = opened('A', 'B');
    history.go(-1);
    history.clear();
    expect(get(history)).toEqual({ stack: [], index: -1, skipping: false });
  });

  it('remap rewrites every entry inside a renamed notebook and keeps the position', () => {
    const history = opened('/v/Old/a.md', '/v/Old/deep/b.md', '/v/Other.md', '/v/Older.md');
    history.go(-1);
    history.remap('/v/Old', '/v/New');
    expect(get(history)).toEqual({
      stack: ['/v/New/a.md', '/v/New/deep/b.md', '/v/Other.md', '/v/Older.md'],
      index: 2,
      skipping: true,
    });
  });
});

describe('remapPath', () => {
  it.each([
    ['c:/vault/old/a.md', 'C:\\Vault\\Old', 'C:\\Vault\\New', 'C:\\Vault\\New/a.md'],
    ['C:\\Vault\\Older.md', 'C:\\Vault\\Old', 'C:\\Vault\\New', null],
    ['/v/Old.md', '/v/Old.md', '/v/New.md', '/v/New.md'],
    ['/v/old.md', '/v/Old.md', '/v/New.md', null],
    [
      '//server/share/Old/x.md',
      '//server/share/old/',
      '//server/share/New/',
      '//server/share/New/x.md',
    ],
    ['/v/Old/x.md', '/v/Old/', '/v/New\\', '/v/New/x.md'],
  ])('%s moved from %s to %s gives %s', (entry, oldPath, newPath, expected) => {
    expect(remapPath(entry, oldPath, newPath)).toBe(expected);
  });
});
