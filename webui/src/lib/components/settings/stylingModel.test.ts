import { describe, expect, it } from 'vitest';
import { exportFileName, mergeThemes, readAccent } from './stylingModel';

describe('exportFileName', () => {
  it.each([
    ['My Theme!', 'my-theme-.json'],
    ['Night', 'night.json'],
    ['Solarized 2', 'solarized-2.json'],
    ['Ночь', '----.json'],
    ['夜', '-.json'],
    ['a😀b', 'a-b.json'],
    ['', '.json'],
  ])('proposes %j as %j', (name, file) => {
    expect(exportFileName(name)).toBe(file);
  });
});

describe('readAccent', () => {
  it.each([
    ['Indigo', { kind: 'named', name: 'Indigo' }],
    ['#ABCDEF', { kind: 'custom', color: '#abcdef' }],
    ['#fff', { kind: 'custom', color: '#ffffff' }],
    ['indigo', null],
    ['url(x)', null],
    [null, null],
  ])('reads %j', (setting, expected) => {
    expect(readAccent(setting)).toEqual(expected);
  });
});

describe('mergeThemes', () => {
  const theme = (id: string, name: string) =>
    ({ id, name, is_dark: false, colors: {} }) as Parameters<typeof mergeThemes>[0][number];
  it('replaces a theme of the same id in place and appends new ones', () => {
    const merged = mergeThemes(
      [theme('a', 'A'), theme('b', 'B')],
      [theme('a', 'A2'), theme('c', 'C')],
    );
    expect(merged.map((t) => t.name)).toEqual(['A2', 'B', 'C']);
  });
});
