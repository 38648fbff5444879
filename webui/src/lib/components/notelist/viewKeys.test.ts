// View keys and which notes belong to which view.
import { describe, expect, it } from 'vitest';
import type { NoteListItem, NotebookNode } from '$lib/records';
import type { ViewMode } from '$lib/stores';
import {
  belongsToView,
  mergeNoteIntoView,
  mergeNotesIntoView,
  noteByPath,
  viewKeyOf,
} from './viewKeys';

const nb = { name: 'Work', path: '/v/Work', relative_path: 'Work', children: [], note_count: 0 };

function note(relative: string, tags: string[] = [], title = 't'): NoteListItem {
  return {
    path: `/v/${relative}`,
    relative_path: relative,
    preview: 'p',
    meta: { id: relative, title, tags, pinned: false, created: 'c', modified: 'm' },
  };
}

describe('viewKeyOf', () => {
  it.each<[ViewMode, NotebookNode | null, string | null, string]>([
    ['all', null, null, 'all'],
    ['tasks', null, null, 'all'],
    ['trash', nb, 'x', 'trash'],
    ['daily', null, null, 'daily'],
    ['quickaccess', null, null, 'quickaccess'],
    ['tag', null, 'Work', 'tag:Work'],
    ['tag', null, null, 'all'],
    ['notebook', nb, null, 'nb:/v/Work'],
    ['notebook', null, null, 'all'],
  ])('%s / %o / %s → %s', (view, notebook, tag, key) =>
    expect(viewKeyOf(view, notebook, tag)).toBe(key),
  );
});

describe('belongsToView', () => {
  it.each([
    [note('a.md'), 'all', true],
    [note('a.md', ['work']), 'tag:work', true],
    [note('a.md', ['Work']), 'tag:work', false],
    [note('Work/a.md'), 'nb:/v/Work', true],
    [note('Work/Sub/a.md'), 'nb:/v/Work', false],
    [{ ...note('Work/a.md'), path: '\\v\\Work\\a.md' }, 'nb:/v/Work', true],
    [note('Daily/2026-01-02.md'), 'daily', true],
    [note('Daily/old/2026-01-02.md'), 'daily', false],
    [note('q.md'), 'quickaccess', true],
    [note('r.md'), 'quickaccess', false],
    [note('a.md'), 'trash', false],
    [note('a.md'), 'elsewhere', false],
  ])('%o in %s: %s', (entry, key, member) =>
    expect(belongsToView(entry, key, ['q.md'])).toBe(member),
  );
});

describe('mergeNoteIntoView', () => {
  const list = [note('a.md', ['x', 'y']), note('b.md')];

  it('returns the same list for a note equal in every shown field, tags in any order', () => {
    expect(mergeNoteIntoView(list, note('a.md', ['y', 'x']), 'all', [])).toBe(list);
  });

  it('replaces a changed member in place', () => {
    const merged = mergeNoteIntoView(list, note('a.md', ['x', 'y'], 'new'), 'all', []);
    expect(merged).not.toBe(list);
    expect(merged.map((n) => n.meta.title)).toEqual(['new', 't']);
  });

  it('appends a new member and drops a note that left the view', () => {
    expect(mergeNoteIntoView(list, note('c.md', ['x']), 'tag:x', []).map((n) => n.path)).toEqual([
      '/v/a.md',
      '/v/b.md',
      '/v/c.md',
    ]);
    expect(mergeNoteIntoView(list, note('a.md', ['y']), 'tag:x', []).map((n) => n.path)).toEqual([
      '/v/b.md',
    ]);
    const outsider = note('z.md');
    expect(mergeNoteIntoView(list, outsider, 'tag:x', [])).toBe(list);
  });

  it('leaves the trash alone', () => {
    expect(mergeNoteIntoView(list, note('c.md'), 'trash', [])).toBe(list);
  });
});

describe('mergeNotesIntoView', () => {
  it('agrees with merging one note after another', () => {
    const list = [note('a.md', ['x']), note('b.md', ['x']), note('c.md')];
    const batch = [
      note('a.md', ['x'], 'A'),
      note('b.md'),
      note('d.md', ['x']),
      note('c.md', ['x']),
    ];
    const oneByOne = batch.reduce((acc, n) => mergeNoteIntoView(acc, n, 'tag:x', []), list);
    expect(mergeNotesIntoView(list, batch, 'tag:x', [])).toEqual(oneByOne);
  });

  it('returns the same list when nothing changed', () => {
    const list = [note('a.md'), note('b.md')];
    expect(mergeNotesIntoView(list, [note('a.md'), note('b.md')], 'all', [])).toBe(list);
  });
});

describe('noteByPath', () => {
  it('answers as find does: the first entry of the path, none for a path not listed', () => {
    const list = [note('a.md', [], 'first'), note('b.md'), note('a.md', [], 'second')];
    for (let i = 0; i < 3; i++) {
      expect(noteByPath(list, '/v/a.md')?.meta.title).toBe('first');
      expect(noteByPath(list, '/v/b.md')).toBe(list[1]);
      expect(noteByPath(list, '/v/c.md')).toBeUndefined();
    }
  });

  it('follows a list changed in place', () => {
    const list = [note('a.md'), note('b.md')];
    expect(noteByPath(list, '/v/a.md')).toBe(list[0]);
    expect(noteByPath(list, '/v/b.md')).toBe(list[1]);
    list[0] = note('c.md');
    list.push(note('d.md'));
    expect(noteByPath(list, '/v/a.md')).toBeUndefined();
    expect(noteByPath(list, '/v/c.md')).toBe(list[0]);
    expect(noteByPath(list, '/v/d.md')).toBe(list[2]);
    list[1] = note('e.md');
    expect(noteByPath(list, '/v/e.md')).toBe(list[1]);
    expect(noteByPath(list, '/v/b.md')).toBeUndefined();
  });

  it('looks many paths up in one list without walking it for each', () => {
    const notes = Array.from({ length: 2000 }, (_, i) => note(`n${i}.md`));
    let reads = 0;
    const list = new Proxy(notes, {
      get(target, key, receiver) {
        if (typeof key === 'string' && /^\d+$/.test(key)) reads += 1;
        return Reflect.get(target, key, receiver) as unknown;
      },
    });
    for (let i = 0; i < 1000; i++) expect(noteByPath(list, `/v/n${i * 2}.md`)).toBe(notes[i * 2]);
    // A walk per lookup reads a million entries; one map of the list and a check per hit do not.
    expect(reads).toBeLessThan(notes.length * 3 + 2000);
  });
});
