import { afterEach, describe, expect, it } from 'vitest';
import { loadMarks } from './loadMarks';

const names = () =>
  performance
    .getEntriesByType('measure')
    .map((entry) => entry.name)
    .filter((name) => name.startsWith('a:') || name.startsWith('b:'));

describe('loadMarks', () => {
  afterEach(() => performance.clearMeasures());

  it('names each step by its prefix and clears only its own at a new load', () => {
    const a = loadMarks('a', ['read', 'draw'] as const);
    const b = loadMarks('b', ['read'] as const);
    a.markStep('read', performance.now());
    expect(a.timed('draw', () => 7)).toBe(7);
    b.markStep('read', performance.now());
    expect(names().sort()).toEqual(['a:draw', 'a:read', 'b:read']);
    a.startLoadMarks();
    expect(names()).toEqual(['b:read']);
  });
});
