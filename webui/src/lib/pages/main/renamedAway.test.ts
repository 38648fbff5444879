// The file events that follow a note's rename in its folder start no full re-read; every other
// event asks what it asked before.
import { describe, expect, it } from 'vitest';
import type { VaultPathMovedEvent } from '$lib/events';
import type { FileChangedEvent, NoteListItem } from '$lib/records';
import { RenamedAway, refreshFor } from './renamedAway';

const V = '/vaults/notes';

const item = (path: string, title: string, tags: string[] = []): NoteListItem => ({
  path,
  relative_path: path.slice(V.length + 1),
  meta: { id: title, title, tags, pinned: false, created: '', modified: '' },
  preview: '',
});

const gone = (path: string): FileChangedEvent => ({
  vault_path: V,
  event_type: 'remove',
  path,
  note: null,
});

const renamedNote: VaultPathMovedEvent = {
  vault_path: V,
  old_path: `${V}/Work/Hub.md`,
  new_path: `${V}/Work/Hub Renamed.md`,
  old_raw: '# Hub\n',
  new_raw: '# Hub Renamed\n',
  old_title: 'Hub',
  new_title: 'Hub Renamed',
};

describe('refreshFor', () => {
  it.each<{
    name: string;
    moves: VaultPathMovedEvent[];
    change: FileChangedEvent;
    expected: 'full' | 'tags' | null;
  }>([
    {
      name: "a renamed note's old path reported gone",
      moves: [renamedNote],
      change: gone(`${V}/Work/Hub.md`),
      expected: null,
    },
    {
      name: 'a path nobody renamed reported gone',
      moves: [renamedNote],
      change: gone(`${V}/Work/Other.md`),
      expected: 'full',
    },
    {
      name: 'a note moved to another folder: its old folder counts one less',
      moves: [{ vault_path: V, old_path: `${V}/Work/Hub.md`, new_path: `${V}/Home/Hub.md` }],
      change: gone(`${V}/Work/Hub.md`),
      expected: 'full',
    },
    {
      name: "a notebook's rename",
      moves: [{ vault_path: V, old_path: `${V}/Work`, new_path: `${V}/Jobs` }],
      change: gone(`${V}/Work`),
      expected: 'full',
    },
    {
      name: 'the old path holding a note again (made there by another program)',
      moves: [renamedNote],
      change: {
        ...gone(`${V}/Work/Hub.md`),
        event_type: 'create',
        note: item(`${V}/Work/Hub.md`, 'Hub'),
      },
      expected: 'full',
    },
  ])('$name: $expected', ({ moves, change, expected }) => {
    const renamed = new RenamedAway();
    for (const move of moves) renamed.moved(move);
    expect(refreshFor(change, undefined, renamed)).toBe(expected);
  });

  it('recognises the removal once: the same path removed again later refreshes', () => {
    const renamed = new RenamedAway();
    renamed.moved(renamedNote);
    expect(refreshFor(gone(renamedNote.old_path), undefined, renamed)).toBeNull();
    expect(refreshFor(gone(renamedNote.old_path), undefined, renamed)).toBe('full');
  });

  it('forgets the old path once a note is seen there again', () => {
    const renamed = new RenamedAway();
    renamed.moved(renamedNote);
    const back = item(renamedNote.old_path, 'Hub');
    expect(
      refreshFor({ ...gone(back.path), event_type: 'modify', note: back }, back, renamed),
    ).toBeNull();
    expect(refreshFor(gone(back.path), back, renamed)).toBe('full');
  });

  it('refreshes for a removal that comes long after the rename', () => {
    let now = 1_000;
    const renamed = new RenamedAway(() => now);
    renamed.moved(renamedNote);
    now += 10 * 60_000;
    expect(refreshFor(gone(renamedNote.old_path), undefined, renamed)).toBe('full');
  });

  it.each<{
    name: string;
    previous: NoteListItem | undefined;
    tags: string[];
    expected: 'full' | 'tags' | null;
  }>([
    { name: 'a note the page did not know', previous: undefined, tags: [], expected: 'full' },
    {
      name: 'a known note, same tags in another order',
      previous: item(`${V}/a.md`, 'a', ['x', 'y']),
      tags: ['y', 'x'],
      expected: null,
    },
    {
      name: 'a known note whose tags changed',
      previous: item(`${V}/a.md`, 'a', ['x']),
      tags: ['z'],
      expected: 'tags',
    },
  ])('a note written: $name asks $expected', ({ previous, tags, expected }) => {
    const change: FileChangedEvent = {
      ...gone(`${V}/a.md`),
      event_type: 'modify',
      note: item(`${V}/a.md`, 'a', tags),
    };
    expect(refreshFor(change, previous, new RenamedAway())).toBe(expected);
  });
});
