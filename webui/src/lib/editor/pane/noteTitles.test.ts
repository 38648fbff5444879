import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { FileChangedEvent, NoteListItem } from '$lib/records';
import { NoteTitles } from './noteTitles';

const item = (relative: string, title: string): NoteListItem => ({
  path: `/v/${relative}`,
  relative_path: relative,
  meta: { id: '', title, tags: [], pinned: false, created: '', modified: '' },
  preview: '',
});
const event = (e: Partial<FileChangedEvent>): FileChangedEvent => ({
  vault_path: '/v',
  event_type: 'modify',
  path: '',
  note: null,
  ...e,
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

test('file events update the list, also while a load is running', async () => {
  let resolve!: (v: { path: string; title: string }[]) => void;
  const loader = vi.fn(() => new Promise<{ path: string; title: string }[]>((r) => (resolve = r)));
  const titles = new NoteTitles(loader);
  const loaded = titles.load('/v');
  titles.handle(event({ event_type: 'create', path: '/v/New.md', note: item('New.md', 'New') }));
  titles.handle(event({ event_type: 'remove', path: '/v/old' }));
  resolve([
    { path: 'A.md', title: 'A' },
    { path: 'old/B.md', title: 'B' },
  ]);
  await loaded;
  expect(titles.list.map((e) => e.path).sort()).toEqual(['A.md', 'New.md']);
});

test('events without a note reload once per burst', async () => {
  const loader = vi.fn(() => Promise.resolve([{ path: 'A.md', title: 'A' }]));
  const titles = new NoteTitles(loader);
  await titles.load('/v');
  for (let i = 0; i < 5; i++)
    titles.handle(event({ event_type: 'remove', path: `/v/img${i}.png` }));
  await vi.advanceTimersByTimeAsync(300);
  expect(loader).toHaveBeenCalledTimes(2);
});
