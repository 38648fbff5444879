import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NotebookNode, SearchHit, SearchResponse } from '$lib/records';
import {
  SearchSession,
  hitFolderLabel,
  lastPageStart,
  markPieces,
  notebookOfHit,
  type SearchHost,
} from './searchSession';

const hit = (path: string, title = path): SearchHit => ({
  path,
  title,
  snippet: '',
  score: 1,
  title_matches: [],
  snippet_matches: [],
  match_target: null,
});

const page = (n: number, total = n, prefix = 'n'): SearchResponse => ({
  results: Array.from({ length: n }, (_, i) => hit(`/v/${prefix}${i}.md`)),
  total,
});

interface Call {
  query: string;
  offset: number;
  resolve: (r: SearchResponse) => void;
  reject: (e: unknown) => void;
}

function setup(overrides: Partial<SearchHost> = {}) {
  const calls: Call[] = [];
  let shown = true;
  let vault: string | null = '/v';
  const closed = vi.fn();
  const host: SearchHost = {
    search: (query, _limit, offset) =>
      new Promise((resolve, reject) => calls.push({ query, offset, resolve, reject })),
    open: vi.fn(() => Promise.resolve(true)),
    vault: () => vault,
    shown: () => shown,
    notebooks: () => [],
    changed: () => {},
    close: closed,
    couldNotOpen: () => 'Could not open this note.',
    errorText: (e) => String(e),
    ...overrides,
  };
  const session = new SearchSession(host);
  return {
    session,
    calls,
    closed,
    host,
    hide: () => (shown = false),
    switchVault: (v: string) => (vault = v),
  };
}

const flush = () => Promise.resolve().then(() => Promise.resolve());

describe('SearchSession', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends one request 150 ms after the last of quick keystrokes', () => {
    const { session, calls } = setup();
    for (const text of ['a', 'ap', 'app', 'appl', 'apple']) {
      session.input(text, false);
      vi.advanceTimersByTime(100);
    }
    expect(calls).toHaveLength(0);
    vi.advanceTimersByTime(50);
    expect(calls.map((c) => c.query)).toEqual(['apple']);
    expect(session.state.loading).toBe(true);
  });

  it('sends nothing for spaces and trims what it sends', () => {
    const { session, calls } = setup();
    session.input('   ', false);
    vi.advanceTimersByTime(500);
    expect(calls).toHaveLength(0);
    expect(session.state.loading).toBe(false);
    session.input('  word ', false);
    vi.advanceTimersByTime(150);
    expect(calls[0]?.query).toBe('word');
    expect(session.state.query).toBe('  word ');
  });

  // Each case: what happens between sending "old" and its answer; the answer must not land.
  const stale: Array<[string, (s: ReturnType<typeof setup>) => void]> = [
    ['the user typed on', (s) => s.session.input('newer', false)],
    ['the panel closed', (s) => (s.hide(), s.session.close())],
    ['the vault changed', (s) => s.switchVault('/other')],
    ['the panel was reset', (s) => s.session.reset()],
    ['a composition began', (s) => s.session.compositionStart()],
  ];
  it.each(stale)('drops an answer that arrives after %s', async (_name, act) => {
    const s = setup();
    s.session.input('old', false);
    vi.advanceTimersByTime(150);
    expect(s.calls).toHaveLength(1);
    act(s);
    s.calls[0]!.resolve(page(3));
    await flush();
    expect(s.session.state.results).toEqual([]);
    s.calls[0]!.reject('late failure');
    await flush();
    expect(s.session.state.error).toBe('');
  });

  it('never lets an older answer replace a newer one, whatever order they arrive in', async () => {
    const s = setup();
    s.session.input('first', false);
    vi.advanceTimersByTime(150);
    s.session.input('second', false);
    vi.advanceTimersByTime(150);
    expect(s.calls.map((c) => c.query)).toEqual(['first', 'second']);
    s.calls[1]!.resolve(page(2, 2, 'second'));
    await flush();
    s.calls[0]!.resolve(page(5, 5, 'first'));
    await flush();
    expect(s.session.state.results.map((h) => h.path)).toEqual(['/v/second0.md', '/v/second1.md']);
    expect(s.session.state.total).toBe(2);
    expect(s.session.state.loading).toBe(false);
  });

  it('drops a pending timer whose vault changed before it fired', () => {
    const s = setup();
    s.session.input('word', false);
    s.switchVault('/other');
    vi.advanceTimersByTime(150);
    expect(s.calls).toHaveLength(0);
  });

  it('sends nothing while composing and the composed text at its end', () => {
    const s = setup();
    s.session.compositionStart();
    s.session.input('に', true);
    s.session.input('にほ', true);
    s.session.input('にほん', true);
    vi.advanceTimersByTime(1000);
    expect(s.calls).toHaveLength(0);
    expect(s.session.state.composing).toBe(true);
    s.session.compositionEnd('日本');
    vi.advanceTimersByTime(150);
    expect(s.calls.map((c) => c.query)).toEqual(['日本']);
    expect(s.session.state.composing).toBe(false);
  });

  it('takes an input event marked as composing for the start of a composition', () => {
    const s = setup();
    s.session.input('a', false);
    s.session.input('あ', true);
    vi.advanceTimersByTime(500);
    expect(s.calls).toHaveLength(0);
    expect(s.session.state.composing).toBe(true);
  });

  it('shows the failure text of a current request', async () => {
    const s = setup();
    s.session.input('x', false);
    vi.advanceTimersByTime(150);
    s.calls[0]!.reject('Search index not initialized');
    await flush();
    expect(s.session.state.error).toBe('Search index not initialized');
    expect(s.session.state.loading).toBe(false);
  });

  it('pages by 20 and enables Next and Previous by the total', async () => {
    const s = setup();
    s.session.input('x', false);
    vi.advanceTimersByTime(150);
    s.calls[0]!.resolve(page(20, 45));
    await flush();
    const steps: Array<[number, boolean, boolean]> = [];
    for (let i = 0; i < 3; i += 1) {
      steps.push([s.session.state.pageStart, s.session.canPrevious(), s.session.canNext()]);
      s.session.next();
      const call = s.calls.at(-1)!;
      call.resolve(page(call.offset === 40 ? 5 : 20, 45));
      await flush();
    }
    expect(steps).toEqual([
      [0, false, true],
      [20, true, true],
      [40, true, false],
    ]);
    expect(s.calls.map((c) => c.offset)).toEqual([0, 20, 40]);
  });

  it('brings Previous back to the last page that exists after the matches shrank', async () => {
    const s = setup();
    s.session.input('x', false);
    vi.advanceTimersByTime(150);
    s.calls[0]!.resolve(page(20, 100));
    await flush();
    for (let i = 0; i < 4; i += 1) {
      s.session.next();
      s.calls.at(-1)!.resolve(page(20, 100));
      await flush();
    }
    expect(s.session.state.pageStart).toBe(80);
    s.session.next(); // disabled: 80 + 20 ≥ 100
    expect(s.calls).toHaveLength(5);
    // The vault changed under us: the page at 80 comes back empty with 30 matches left.
    s.session.previous();
    s.calls.at(-1)!.resolve(page(0, 30));
    await flush();
    expect(s.session.state.pageStart).toBe(60);
    expect(s.session.state.results).toEqual([]);
    expect(s.session.state.total).toBe(30);
    s.session.previous();
    expect(s.calls.at(-1)!.offset).toBe(20);
  });

  it('keeps the selection inside the hits and ignores arrows while loading', async () => {
    const s = setup();
    s.session.input('x', false);
    vi.advanceTimersByTime(150);
    expect(s.session.move(1)).toBe(false);
    s.calls[0]!.resolve(page(3));
    await flush();
    s.session.move(-1);
    expect(s.session.state.selected).toBe(0);
    s.session.move(1);
    s.session.move(1);
    s.session.move(1);
    expect(s.session.state.selected).toBe(2);
  });

  it('opens the selected hit and closes on success, or shows why it could not', async () => {
    const open = vi.fn((_hit: SearchHit) => Promise.resolve(false));
    const s = setup({ open });
    s.session.input('x', false);
    vi.advanceTimersByTime(150);
    s.calls[0]!.resolve(page(3));
    await flush();
    s.session.move(1);
    await s.session.openSelected();
    expect(open.mock.calls[0]![0]).toBe(s.session.state.results[1]);
    expect(s.session.state.error).toBe('Could not open this note.');
    expect(s.session.state.opening).toBe(false);
    expect(s.closed).not.toHaveBeenCalled();
    open.mockImplementationOnce(() => Promise.reject('read failed'));
    await s.session.openSelected();
    expect(s.session.state.error).toBe('read failed');
    open.mockImplementationOnce(() => Promise.resolve(true));
    await s.session.openSelected();
    expect(s.closed).toHaveBeenCalledTimes(1);
  });

  it('passes a still-current test that turns false once the user types on', async () => {
    let test: (() => boolean) | null = null;
    let finish: (v: boolean) => void = () => {};
    const open = vi.fn((_h: SearchHit, _n: NotebookNode | null, current: () => boolean) => {
      test = current;
      return new Promise<boolean>((resolve) => (finish = resolve));
    });
    const s = setup({ open });
    s.session.input('x', false);
    vi.advanceTimersByTime(150);
    s.calls[0]!.resolve(page(2));
    await flush();
    const pending = s.session.openSelected();
    expect(test!()).toBe(true);
    // Loading and opening refuse a second open.
    await s.session.openSelected();
    expect(open).toHaveBeenCalledTimes(1);
    s.session.input('y', false);
    expect(test!()).toBe(false);
    finish(true);
    await pending;
    expect(s.closed).not.toHaveBeenCalled();
  });

  it('refuses a hit that is not among the shown results', async () => {
    const open = vi.fn(() => Promise.resolve(true));
    const s = setup({ open });
    await s.session.open(hit('/v/elsewhere.md'));
    expect(open).not.toHaveBeenCalled();
  });
});

describe('search helpers', () => {
  it.each([
    [0, 0],
    [1, 0],
    [20, 0],
    [21, 20],
    [45, 40],
    [60, 40],
  ])('last page of %i starts at %i', (total, start) => {
    expect(lastPageStart(total)).toBe(start);
  });

  const tree: NotebookNode[] = [
    {
      name: 'Work',
      path: '/v/Work',
      relative_path: 'Work',
      note_count: 1,
      children: [
        {
          name: 'Plans',
          path: '/v/Work/Plans',
          relative_path: 'Work/Plans',
          note_count: 1,
          children: [],
        },
      ],
    },
  ];
  it.each([
    ['/v/Work/Plans/a.md', 'Work/Plans'],
    ['\\v\\Work\\Plans\\a.md', 'Work/Plans'],
    ['/v/Work/a.md', 'Work'],
    ['/v/a.md', null],
    ['/v/Other/a.md', null],
  ])('finds the notebook of %s', (path, relative) => {
    expect(notebookOfHit(path, tree)?.relative_path ?? null).toBe(relative);
  });

  it.each([
    ['/v/a.md', ''],
    ['/v/Work/Plans/a.md', 'Work/Plans'],
    ['C:\\v\\Work\\a.md', 'Work'],
  ])('labels the folder of %s', (path, label) => {
    expect(hitFolderLabel(path, path.startsWith('C:') ? 'C:\\v' : '/v')).toBe(label);
  });

  it('marks at UTF-16 offsets, an emoji before the match included', () => {
    const title = '😀 plan review';
    // "plan" starts after the two code units of the emoji and a space.
    expect(markPieces(title, [{ start: 3, end: 7 }])).toEqual([
      { text: '😀 ', marked: false },
      { text: 'plan', marked: true },
      { text: ' review', marked: false },
    ]);
    expect(
      markPieces('abcdef', [
        { start: 4, end: 9 },
        { start: 0, end: 1 },
      ]),
    ).toEqual([
      { text: 'a', marked: true },
      { text: 'bcd', marked: false },
      { text: 'ef', marked: true },
    ]);
  });
});
