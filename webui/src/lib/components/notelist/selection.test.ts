// The selection rules of the note list.
import { describe, expect, it } from 'vitest';
import {
  ctrlClick,
  dragPaths,
  EMPTY_SELECTION,
  pruneSelection,
  selectAllAllowed,
  shiftClick,
} from './selection';

const shown = ['a', 'b', 'c', 'd', 'e'];

describe('ctrlClick', () => {
  it.each([
    [EMPTY_SELECTION, 'b', 'a', ['a', 'b']],
    [EMPTY_SELECTION, 'b', null, ['b']],
    [EMPTY_SELECTION, 'a', 'a', ['a']],
    [{ paths: ['a', 'b'], anchor: 'b' }, 'b', 'a', ['a']],
    [{ paths: ['c'], anchor: 'c' }, 'd', 'a', ['c', 'd']],
  ])('%o click %s with %s open', (current, clicked, open, paths) => {
    const next = ctrlClick(current, clicked, open);
    expect(next.paths).toEqual(paths);
    expect(next.anchor).toBe(clicked);
  });
});

describe('shiftClick', () => {
  it('extends from the anchor without removing anything', () => {
    const outcome = shiftClick({ paths: ['e', 'b'], anchor: 'b' }, 'd', 'a', shown);
    expect(outcome).toEqual({
      kind: 'select',
      selection: { paths: ['e', 'b', 'c', 'd'], anchor: 'b' },
    });
  });

  it('starts at the open note without an anchor, upwards too', () => {
    expect(shiftClick(EMPTY_SELECTION, 'a', 'c', shown)).toEqual({
      kind: 'select',
      selection: { paths: ['a', 'b', 'c'], anchor: null },
    });
  });

  it('opens the note when neither an anchor nor an open note exists', () => {
    expect(shiftClick(EMPTY_SELECTION, 'c', null, shown)).toEqual({ kind: 'open' });
  });

  it('does nothing when an end is not displayed', () => {
    const current = { paths: [], anchor: 'zz' };
    expect(shiftClick(current, 'c', null, shown)).toEqual({ kind: 'select', selection: current });
  });
});

describe('pruneSelection', () => {
  it('keeps the same object when nothing left, and clears when none is left', () => {
    const current = { paths: ['a', 'b'], anchor: 'b' };
    expect(pruneSelection(current, new Set(['a', 'b', 'c']))).toBe(current);
    expect(pruneSelection(current, new Set(['a']))).toEqual({ paths: ['a'], anchor: null });
    expect(pruneSelection(current, new Set())).toBe(EMPTY_SELECTION);
  });
});

describe('selectAllAllowed', () => {
  it.each([
    ['<input>', false],
    ['<textarea></textarea>', false],
    ['<select></select>', false],
    ['<div contenteditable="true"></div>', false],
    ['<div class="cm-editor"><span></span></div>', false],
    ['<div class="note-row"></div>', true],
  ])('%s: %s', (html, allowed) => {
    const host = document.createElement('div');
    host.innerHTML = html;
    const target = (host.querySelector('span') ?? host.firstElementChild)!;
    expect(selectAllAllowed(target)).toBe(allowed);
  });
});

describe('dragPaths', () => {
  it.each([
    [['a', 'b'], 'a', ['a', 'b']],
    [['a', 'b'], 'c', ['c']],
    [['a'], 'a', ['a']],
  ])('selection %o dragging %s carries %o', (selection, dragged, paths) =>
    expect(dragPaths(selection, dragged)).toEqual(paths),
  );
});
