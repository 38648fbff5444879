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

test('a burst of note events reaches the list in one change, in the order the events left it', async () => {
  const loader = vi.fn(() =>
    Promise.resolve([
      { path: 'A.md', title: 'A' },
      { path: 'Old/B.md', title: 'B' },
      { path: 'C.md', title: 'C' },
    ]),
  );
  const onChange = vi.fn();
  const titles = new NoteTitles(loader, onChange);
  await titles.load('/v');
  onChange.mockClear();
  const changed = Array.from({ length: 500 }, (_, i) => `N${i}.md`);
  for (const relative of changed) {
    titles.handle(
      event({ event_type: 'create', path: `/v/${relative}`, note: item(relative, relative) }),
    );
  }
  titles.handle(event({ event_type: 'modify', path: '/v/A.md', note: item('A.md', 'A2') }));
  titles.handle(event({ event_type: 'remove', path: '/v/Old' }));
  titles.handle(event({ event_type: 'remove', path: '/v/N3.md' }));
  titles.handle(event({ event_type: 'modify', path: '/v/N1.md', note: item('N1.md', 'again') }));
  await vi.advanceTimersByTimeAsync(100);
  expect(onChange).toHaveBeenCalledTimes(1);
  const expected = [
    { path: 'C.md', title: 'C' },
    ...changed.filter((p) => p !== 'N3.md' && p !== 'N1.md').map((p) => ({ path: p, title: p })),
    { path: 'A.md', title: 'A2' },
    { path: 'N1.md', title: 'again' },
  ];
  expect(titles.list).toEqual(expected);
});

test('the list read during a burst already holds its events', async () => {
  const titles = new NoteTitles(() => Promise.resolve([{ path: 'A.md', title: 'A' }]));
  await titles.load('/v');
  titles.handle(event({ event_type: 'create', path: '/v/New.md', note: item('New.md', 'New') }));
  expect(titles.list.map((e) => e.title)).toEqual(['A', 'New']);
});
