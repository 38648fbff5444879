import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import type { NoteListItem } from '$lib/records';
import { compareTitles, notes, sortMode, viewMode } from '$lib/stores';
import { sortNotes, sortedNotes } from './sortedNotes';

interface NoteOptions {
  modified?: string;
  created?: string;
  pinned?: boolean;
}

function note(title: string, options: NoteOptions = {}): NoteListItem {
  const modified = options.modified ?? '2024-01-01T00:00:00Z';
  const created = options.created ?? modified;
  const pinned = options.pinned ?? false;
  return {
    path: `/v/${title}.md`,
    relative_path: `${title}.md`,
    meta: { id: title, title, tags: [], pinned, created, modified },
    preview: '',
  };
}

const titles = (list: NoteListItem[]) => list.map((n) => n.meta.title);

describe('sortNotes', () => {
  const old = note('old', { modified: '2024-01-01T00:00:00Z', created: '2024-03-01T00:00:00Z' });
  const mid = note('mid', { modified: '2024-02-01T00:00:00Z', created: '2024-02-01T00:00:00Z' });
  const recent = note('recent', {
    modified: '2024-03-01T00:00:00Z',
    created: '2024-01-01T00:00:00Z',
  });
  const pinnedOld = note('pinned', { modified: '2023-01-01T00:00:00Z', pinned: true });
  const list = [old, pinnedOld, recent, mid];

  it.each([
    ['modified', 'all', ['pinned', 'recent', 'mid', 'old']],
    ['created', 'all', ['pinned', 'old', 'mid', 'recent']],
    ['title', 'all', ['pinned', 'mid', 'old', 'recent']],
    ['custom', 'trash', ['pinned', 'recent', 'mid', 'old']],
    ['modified', 'quickaccess', ['old', 'pinned', 'recent', 'mid']],
  ] as const)('sort %s in view %s', (mode, view, expected) => {
    expect(titles(sortNotes(list, mode, view, {}))).toEqual(expected);
  });

  it('orders titles with numbers by value', () => {
    const result = sortNotes([note('Item 10'), note('Item 9'), note('item 2')], 'title', 'all', {});
    expect(titles(result)).toEqual(['item 2', 'Item 9', 'Item 10']);
  });

  it('custom order: positioned notes first, unpositioned ones keep the list order', () => {
    const [a, b, c, d] = [note('b'), note('a'), note('c'), note('d')];
    const order = { [c.path]: 0, [d.path]: 1 };
    expect(titles(sortNotes([a, b, c, d], 'custom', 'notebook', order))).toEqual([
      'c',
      'd',
      'b',
      'a',
    ]);
  });

  it('custom order: equal positions go by title', () => {
    const [z, y, x] = [note('z'), note('y'), note('x')];
    const order = { [z.path]: 1, [y.path]: 1, [x.path]: 0 };
    expect(titles(sortNotes([z, y, x], 'custom', 'all', order))).toEqual(['x', 'y', 'z']);
  });

  it('keeps the core order for equal keys and for unreadable dates', () => {
    const same = [note('x'), note('y'), note('z')];
    expect(titles(sortNotes(same, 'modified', 'all', {}))).toEqual(['x', 'y', 'z']);
    const broken = [
      note('p', { modified: 'not a date' }),
      note('q'),
      note('r', { modified: 'nope' }),
    ];
    expect(titles(sortNotes(broken, 'modified', 'all', {}))).toEqual(['p', 'q', 'r']);
  });

  // The core answers newest first; a list already in order is passed through, any other sorted.
  it.each([
    ['in the core order', ['d4', 'c3', 'b2', 'a1']],
    ['one note out of place at the end', ['d4', 'c3', 'b2', 'e5']],
    ['one note out of place at the start', ['a1', 'd4', 'c3', 'b2']],
    ['ties in the core order', ['d4', 'x3', 'c3', 'b2']],
    ['an unreadable date among dated notes', ['b2', 'bad', 'd4', 'a1']],
  ])('sorts %s as a full sort does', (_, names) => {
    const day = (name: string) =>
      name === 'bad' ? 'not a date' : `2024-01-0${name.slice(-1)}T00:00:00Z`;
    const list = names.map((name) => note(name, { modified: day(name) }));
    const time = (n: NoteListItem) => Date.parse(n.meta.modified);
    const reference = [...list].sort((a, b) => {
      const [ta, tb] = [time(a), time(b)];
      return Number.isNaN(ta) || Number.isNaN(tb) ? 0 : tb - ta;
    });
    expect(titles(sortNotes(list, 'modified', 'all', {}))).toEqual(titles(reference));
  });

  it('re-parses a record that was replaced', () => {
    const first = note('a', { modified: '2024-01-01T00:00:00Z' });
    const other = note('b', { modified: '2024-02-01T00:00:00Z' });
    expect(titles(sortNotes([first, other], 'modified', 'all', {}))).toEqual(['b', 'a']);
    const replaced = { ...first, meta: { ...first.meta, modified: '2024-03-01T00:00:00Z' } };
    expect(titles(sortNotes([replaced, other], 'modified', 'all', {}))).toEqual(['a', 'b']);
  });
});

// The order written the plain way, one key read per comparison: the sort must give the same.
function plainSort(
  list: NoteListItem[],
  mode: 'modified' | 'created' | 'title' | 'custom',
  order: Record<string, number>,
): NoteListItem[] {
  const compare = (a: NoteListItem, b: NoteListItem): number => {
    if (mode === 'title') return compareTitles(a.meta.title, b.meta.title);
    if (mode === 'custom') {
      const pa = order[a.path];
      const pb = order[b.path];
      if (pa === undefined || pb === undefined) return pa === pb ? 0 : pa === undefined ? 1 : -1;
      return pa !== pb ? pa - pb : a.meta.title.localeCompare(b.meta.title);
    }
    const ta = Date.parse(a.meta[mode]);
    const tb = Date.parse(b.meta[mode]);
    if (Number.isNaN(ta) || Number.isNaN(tb)) return 0;
    return tb - ta;
  };
  return [
    ...list.filter((n) => n.meta.pinned).sort(compare),
    ...list.filter((n) => !n.meta.pinned).sort(compare),
  ];
}

describe('sortNotes over generated lists', () => {
  // A seeded generator: few distinct dates and titles, so equal keys are common; some dates are
  // unreadable, some notes pinned, some without a custom position.
  function generated(seed: number, count: number) {
    let state = seed;
    const next = (n: number) => {
      state = (state * 1103515245 + 12345) % 2147483648;
      return state % n;
    };
    const list: NoteListItem[] = [];
    const order: Record<string, number> = {};
    for (let i = 0; i < count; i++) {
      const day = next(12);
      const stamp =
        day === 0
          ? 'garbage'
          : `2024-0${1 + (day % 9)}-1${day % 10}T0${day % 7}:00:00+0${day % 3}:00`;
      const made = note(`Note ${next(count / 2)}`, {
        modified: stamp,
        created: next(5) === 0 ? 'bad' : `2023-05-0${1 + next(9)}T00:00:00Z`,
        pinned: next(8) === 0,
      });
      const entry = { ...made, path: `/v/${i}.md`, relative_path: `${i}.md` };
      if (next(3) !== 0) order[entry.path] = next(count / 3);
      list.push(entry);
    }
    return { list, order };
  }

  it.each(['modified', 'created', 'title', 'custom'] as const)(
    '%s: same order as the plain sort',
    (mode) => {
      for (const seed of [1, 2, 3, 4, 5]) {
        const { list, order } = generated(seed, 300);
        expect(sortNotes(list, mode, 'all', order).map((n) => n.path)).toEqual(
          plainSort(list, mode, order).map((n) => n.path),
        );
      }
    },
  );
});

describe('sortedNotes store', () => {
  it('follows its inputs', () => {
    notes.set([note('b'), note('a')]);
    sortMode.set('title');
    viewMode.set('all');
    expect(titles(get(sortedNotes))).toEqual(['a', 'b']);
    viewMode.set('quickaccess');
    expect(titles(get(sortedNotes))).toEqual(['b', 'a']);
  });
});
