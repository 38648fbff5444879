import { describe, expect, it } from 'vitest';
import type { TaskItem } from '$lib/records';
import {
  ScreenRows,
  SortedSelection,
  screenPlace,
  TaskRows,
  dueState,
  emptyMessage,
  listRows,
  msUntilAfterMidnight,
  sortTasks,
  taskOrder,
  taskShown,
  unpackTasks,
  type TaskFilters,
} from './tasksModel';

function task(overrides: Partial<TaskItem>): TaskItem {
  return {
    note_path: '/v/n.md',
    note_title: 'Note',
    line: 0,
    raw_line: '- [ ] x',
    text: 'x',
    completed: false,
    due: null,
    priority: null,
    ...overrides,
  };
}

const TODAY = '2025-03-05';
const open: TaskFilters = {
  hideCompleted: false,
  onlyFlagged: false,
  text: '',
  due: 'all',
  today: TODAY,
};

describe('taskShown', () => {
  it.each([
    ['hide done hides ticked tasks', { hideCompleted: true }, { completed: true }, false],
    ['flagged needs a date or priority', { onlyFlagged: true }, {}, false],
    ['flagged keeps a priority', { onlyFlagged: true }, { priority: 'low' }, true],
    ['text matches the note title', { text: ' report ' }, { note_title: 'Weekly Report' }, true],
    ['text matches nothing', { text: 'zzz' }, {}, false],
    ['today keeps a done task due today', { due: 'today' }, { due: TODAY, completed: true }, true],
    ['today drops undated tasks', { due: 'today' }, {}, false],
    [
      'overdue never keeps done tasks',
      { due: 'overdue' },
      { due: '2025-01-01', completed: true },
      false,
    ],
    ['overdue keeps an open past task', { due: 'overdue' }, { due: '2025-03-04' }, true],
    ['overdue drops today', { due: 'overdue' }, { due: TODAY }, false],
  ] as const)('%s', (_name, filters, fields, expected) => {
    expect(taskShown(task(fields), { ...open, ...filters })).toBe(expected);
  });
});

describe('sortTasks', () => {
  const texts = (list: TaskItem[]) => list.map((t) => t.text);

  it('puts open tasks first and undated tasks after dated ones, then by text', () => {
    const list = [
      task({ text: 'b undated' }),
      task({ text: 'done', completed: true, due: '2000-01-01' }),
      task({ text: 'z', due: '2025-02-01' }),
      task({ text: 'a', due: '2025-02-01' }),
      task({ text: 'early', due: '2024-12-31' }),
    ];
    expect(texts(sortTasks(list, 'due'))).toEqual(['early', 'a', 'z', 'b undated', 'done']);
  });

  it('ranks no priority after low', () => {
    const list = [
      task({ text: 'none' }),
      task({ text: 'low', priority: 'low' }),
      task({ text: 'high', priority: 'high' }),
    ];
    expect(texts(sortTasks(list, 'priority'))).toEqual(['high', 'low', 'none']);
  });

  it('orders by note title', () => {
    const list = [
      task({ text: 'x', note_title: 'beta' }),
      task({ text: 'y', note_title: 'Alpha' }),
    ];
    expect(texts(sortTasks(list, 'note', 'en'))).toEqual(['y', 'x']);
  });
});

describe('badges and messages', () => {
  it('marks overdue and due today only while open', () => {
    expect(dueState(task({ due: '2025-03-04' }), TODAY)).toBe('overdue');
    expect(dueState(task({ due: TODAY }), TODAY)).toBe('duetoday');
    expect(dueState(task({ due: '2025-03-04', completed: true }), TODAY)).toBeNull();
  });

  it('tells why the list is empty', () => {
    expect(emptyMessage([], true)).toBe('none');
    expect(emptyMessage([task({ completed: true })], true)).toBe('allDone');
    expect(emptyMessage([task({ completed: true })], false)).toBe('noMatch');
  });

  it('fires just after the next local midnight', () => {
    const evening = new Date(2025, 2, 5, 23, 59, 59, 500);
    expect(msUntilAfterMidnight(evening)).toBe(501);
  });
});

describe('TaskRows', () => {
  const a = task({ note_path: '/v/a.md', text: 'a' });
  const b = task({ note_path: '/v/dir/b.md', text: 'b' });

  it('keeps per-note answers newer than a full load', () => {
    const rows = new TaskRows();
    const full = rows.startFull();
    const refresh = rows.startNote('/v/a.md');
    expect(rows.finishNote(refresh, [{ ...a, text: 'fresh' }])).toBe(true);
    expect(rows.finishFull(full, [a, b])).toBe(true);
    expect(rows.rows.map((t) => t.text)).toEqual(['b', 'fresh']);
  });

  it('drops a refresh that answers after its note was removed', () => {
    const rows = new TaskRows();
    rows.finishFull(rows.startFull(), [a, b]);
    const refresh = rows.startNote('/v/a.md');
    expect(rows.remove('/v/a.md')).toEqual(['/v/a.md']);
    expect(rows.finishNote(refresh, [a])).toBe(false);
    expect(rows.rows).toEqual([b]);
  });

  it('removes every note under a removed folder and stales running full loads', () => {
    const rows = new TaskRows();
    rows.finishFull(rows.startFull(), [a, b]);
    expect(rows.remove('/v/dir')).toEqual(['/v/dir', '/v/dir/b.md']);
    expect(rows.rows).toEqual([a]);
    const full = rows.startFull();
    rows.invalidateFull();
    expect(rows.finishFull(full, [a, b])).toBe(false);
    expect(rows.rows).toEqual([a]);
  });

  it('keeps its rows and revision when a full answer lists the same tasks', () => {
    const rows = new TaskRows();
    rows.finishFull(rows.startFull(), [a, b]);
    const held = rows.rows;
    expect(rows.finishFull(rows.startFull(), [{ ...a }, { ...b }])).toBe(true);
    expect(rows.rows).toBe(held);
    expect(rows.revision).toBe(1);
  });

  it.each<[string, Partial<TaskItem>]>([
    ['path', { note_path: '/v/c.md' }],
    ['title', { note_title: 'Other' }],
    ['line', { line: 7 }],
    ['raw line', { raw_line: '- [x] a' }],
    ['text', { text: 'changed' }],
    ['tick', { completed: true }],
    ['due date', { due: '2025-03-06' }],
    ['priority', { priority: 'high' }],
  ])('takes a full answer whose task differs in its %s', (_, change) => {
    const rows = new TaskRows();
    rows.finishFull(rows.startFull(), [a, b]);
    const changed = { ...b, ...change };
    expect(rows.finishFull(rows.startFull(), [a, changed])).toBe(true);
    expect(rows.rows).toEqual([a, changed]);
    expect(rows.revision).toBe(2);
  });

  it('takes a full answer with the same tasks in another order or one more', () => {
    const rows = new TaskRows();
    rows.finishFull(rows.startFull(), [a, b]);
    rows.finishFull(rows.startFull(), [b, a]);
    expect(rows.rows).toEqual([b, a]);
    rows.finishFull(rows.startFull(), [b, a, a]);
    expect(rows.rows).toEqual([b, a, a]);
    expect(rows.revision).toBe(3);
  });
});

describe('listRows', () => {
  it('gives a task the same row and key in every list it is in', () => {
    const a = task({ note_path: '/v/a.md', line: 3, raw_line: '- [ ] a' });
    const b = task({ note_path: '/v/b.md' });
    const first = listRows([a, b]);
    const again = listRows([b, a]);
    expect(again[1]).toBe(first[0]);
    expect(again[0]).toBe(first[1]);
    expect(first[0]).toEqual({ kind: 'task', key: '/v/a.md:3:- [ ] a', task: a });
    // An equal record is another task object: its row is its own.
    expect(listRows([{ ...a }])[0]).not.toBe(first[0]);
  });
});

describe('SortedSelection', () => {
  // Ten notes of twenty tasks each, with dates, priorities and ticks spread over them.
  const rowsOf = (renamed: (index: number) => string = (i) => `t${i}`) =>
    Array.from({ length: 200 }, (_, i) =>
      task({
        note_path: `/v/n${i % 10}.md`,
        line: i,
        text: renamed(i),
        completed: i % 7 === 0,
        due: i % 3 === 0 ? `2025-03-${String((i % 28) + 1).padStart(2, '0')}` : null,
        priority: i % 5 === 0 ? 'high' : null,
      }),
    );
  const hideDone = (t: TaskItem) => !t.completed;

  it.each(['due', 'priority', 'note'])(
    'places one note’s new rows where a full sort puts them (%s)',
    (sort) => {
      const order = taskOrder(sort, 'en');
      const selection = new SortedSelection();
      const before = rowsOf();
      const base = { key: sort, include: hideDone, order };
      selection.update({ ...base, rows: before, revision: 1, changedPath: null });
      // Note n3's tasks are renamed and re-ticked; the others stay.
      const after = [
        ...before.filter((t) => t.note_path !== '/v/n3.md'),
        ...rowsOf((i) => `u${199 - i}`)
          .filter((t) => t.note_path === '/v/n3.md')
          .map((t) => ({ ...t, completed: t.line % 2 === 0 })),
      ];
      const patched = selection.update({
        ...base,
        rows: after,
        revision: 2,
        changedPath: '/v/n3.md',
      });
      expect(patched.map((t) => t.text)).toEqual(
        sortTasks(after.filter(hideDone), sort, 'en').map((t) => t.text),
      );
    },
  );

  it.each(['due', 'priority', 'note'])(
    'sorts only the top first, exactly where the whole sort puts it, ties included (%s)',
    (sort) => {
      const order = taskOrder(sort, 'en');
      // Many equal texts, so the top ends among ties.
      const rows = rowsOf((i) => `t${i % 4}`);
      const whole = sortTasks(rows.filter(hideDone), sort, 'en');
      const selection = new SortedSelection();
      const base = { key: sort, include: hideDone, order, topFirst: 25 };
      const first = selection.update({ ...base, rows, revision: 1, changedPath: null });
      expect(selection.partial).toBe(true);
      expect(first.slice(0, 25)).toEqual(whole.slice(0, 25));
      expect(first).toHaveLength(whole.length);
      expect(new Set(first)).toEqual(new Set(whole));
      expect(selection.complete()).toBe(true);
      expect(selection.update({ ...base, rows, revision: 1, changedPath: null })).toEqual(whole);
      expect(selection.complete()).toBe(false);
      // A note's change while the rest waits sorts the rest first, then places the note.
      selection.update({ ...base, rows, revision: 2, changedPath: null });
      const after = rows.map((t) => (t.note_path === '/v/n3.md' ? { ...t, text: 'u' } : t));
      expect(
        selection.update({ ...base, rows: after, revision: 3, changedPath: '/v/n3.md' }),
      ).toEqual(sortTasks(after.filter(hideDone), sort, 'en'));
      // Fewer rows than the top are sorted whole at once.
      const few = new SortedSelection();
      few.update({ ...base, topFirst: 500, rows, revision: 1, changedPath: null });
      expect(few.partial).toBe(false);
    },
  );

  it('sorts everything again after a change it did not see or under another key', () => {
    const selection = new SortedSelection();
    const order = taskOrder('due', 'en');
    const rows = rowsOf();
    selection.update({ key: 'a', include: hideDone, order, rows, revision: 1, changedPath: null });
    const fewer = rows.filter((t) => t.note_path !== '/v/n1.md' && t.note_path !== '/v/n2.md');
    // Two changes since the last call: the one named is not the only one.
    const skipped = selection.update({
      key: 'a',
      include: hideDone,
      order,
      rows: fewer,
      revision: 3,
      changedPath: '/v/n1.md',
    });
    expect(skipped.some((t) => t.note_path === '/v/n2.md')).toBe(false);
    const all = selection.update({
      key: 'b',
      include: () => true,
      order,
      rows: fewer,
      revision: 3,
      changedPath: null,
    });
    expect(all).toHaveLength(fewer.length);
  });

  it('hands back the same list while nothing changed', () => {
    const selection = new SortedSelection();
    const base = { key: 'k', include: hideDone, order: taskOrder('due'), changedPath: null };
    const first = selection.update({ ...base, rows: rowsOf(), revision: 1 });
    expect(selection.update({ ...base, rows: rowsOf(), revision: 1 })).toBe(first);
  });
});

describe('TaskRows revisions', () => {
  it('names the one note a refresh or file removal changed, and no note after a full load', () => {
    const model = new TaskRows();
    model.finishFull(model.startFull(), [task({ note_path: '/v/a.md' })]);
    expect([model.revision, model.changedPath]).toEqual([1, null]);
    model.finishNote(model.startNote('/v/a.md'), []);
    expect([model.revision, model.changedPath]).toEqual([2, '/v/a.md']);
    model.finishFull(model.startFull(), [
      task({ note_path: '/v/d/x.md' }),
      task({ note_path: '/v/d/y.md' }),
    ]);
    model.remove('/v/d');
    expect(model.changedPath).toBeNull();
    model.remove('/v/d/z.md');
    expect([model.revision, model.changedPath]).toEqual([5, '/v/d/z.md']);
  });
});

describe('unpackTasks', () => {
  it('makes the items of a packed answer, texts cut from their lines in UTF-16 units', () => {
    const items = unpackTasks([
      [
        '/v/a.md',
        'Plan',
        3,
        0,
        '- [ ] caf\u00e9 \u{1F600} wide !low',
        6,
        12,
        null,
        'low',
        7,
        1,
        '- [x] \u{1F600} !med \u00e9t\u00e9 due:2024-01-02',
        '\u00e9t\u00e9',
        0,
        '2024-01-02',
        'med',
      ],
      ['/v/b.md', 'b', 0, 0, '- [ ] ', 6, 0, null, null],
    ]);
    expect(items).toEqual([
      task({
        note_path: '/v/a.md',
        note_title: 'Plan',
        line: 3,
        raw_line: '- [ ] caf\u00e9 \u{1F600} wide !low',
        text: 'caf\u00e9 \u{1F600} wide',
        priority: 'low',
      }),
      task({
        note_path: '/v/a.md',
        note_title: 'Plan',
        line: 7,
        completed: true,
        raw_line: '- [x] \u{1F600} !med \u00e9t\u00e9 due:2024-01-02',
        text: '\u00e9t\u00e9',
        due: '2024-01-02',
        priority: 'med',
      }),
      task({ note_path: '/v/b.md', note_title: 'b', raw_line: '- [ ] ', text: '' }),
    ]);
    // Keys in the order of a parsed item.
    expect(Object.keys(items[0]!)).toEqual(Object.keys(task({})));
    expect(unpackTasks([])).toEqual([]);
  });
});

describe('ScreenRows', () => {
  const filters: TaskFilters = {
    hideCompleted: true,
    onlyFlagged: false,
    text: '',
    due: 'all',
    today: '2024-06-01',
  };
  const dues = ['2024-01-02', '2024-01-01', null, '2024-01-03'];
  const note = (n: number, extra: Partial<TaskItem>[] = []) => [
    ...Array.from({ length: 6 }, (_, k) =>
      task({
        note_path: `/v/n${n}.md`,
        note_title: `N${n}`,
        line: k,
        text: `t${(n * 7 + k * 3) % 40}`,
        completed: (n + k) % 5 === 0,
        due: dues[(n + k) % 4]!,
        priority: k % 3 === 0 ? 'high' : null,
      }),
    ),
    ...extra.map((each, k) =>
      task({ note_path: `/v/n${n}.md`, note_title: `N${n}`, line: 10 + k, ...each }),
    ),
  ];
  // The core's answer by its definition: every shown task up to the place of the count-th.
  function cut(all: TaskItem[], sort: 'due' | 'priority', count: number): TaskItem[] {
    const shown = sortTasks(
      all.filter((each) => taskShown(each, filters)),
      sort,
    );
    const bound = screenPlace(shown[count - 1]!, sort);
    return all.filter((each) => taskShown(each, filters) && screenPlace(each, sort) <= bound);
  }
  const top = (all: TaskItem[], sort: 'due' | 'priority', count: number) =>
    sortTasks(
      all.filter((each) => taskShown(each, filters)),
      sort,
    ).slice(0, count);

  it.each(['due', 'priority'] as const)(
    'stays the top of the whole %s list through a note refresh and a removal',
    (sort) => {
      const before = Array.from({ length: 20 }, (_, n) => note(n)).flat();
      const screen = new ScreenRows(
        { rows: 8, sort, hideDone: true, flagged: false },
        cut(before, sort, 8),
      );
      expect(sortTasks(screen.tasks, sort)).toEqual(top(before, sort, screen.tasks.length));
      expect(screen.tasks.length).toBeLessThan(before.length / 2);
      // Note 3 now holds a task placed first, one past the screen's last place and a ticked one.
      const changed = note(3, [
        { text: 'a0 first', due: '2023-12-31', priority: 'high' },
        { text: 'a1 later', due: '2024-01-03', priority: 'low' },
        { text: 'a2 done', completed: true, due: '2023-01-01', priority: 'high' },
      ]);
      const after = [...before.filter((each) => each.note_path !== '/v/n3.md'), ...changed];
      screen.replaceNote('/v/n3.md', changed);
      const sorted = sortTasks(screen.tasks, sort);
      expect(sorted[0]!.text).toBe('a0 first');
      expect(sorted).toEqual(top(after, sort, sorted.length));
      expect(screen.tasks.some((each) => each.text === 'a2 done')).toBe(false);
      screen.remove('/v/n5.md');
      const gone = after.filter((each) => each.note_path !== '/v/n5.md');
      expect(sortTasks(screen.tasks, sort)).toEqual(top(gone, sort, screen.tasks.length));
    },
  );

  it('fits only the filters and sort it was asked with, and not while empty', () => {
    const screen = new ScreenRows({ rows: 8, sort: 'due', hideDone: true, flagged: false }, [
      task({}),
    ]);
    expect(screen.fits(filters, 'due')).toBe(true);
    expect(screen.fits(filters, 'priority')).toBe(false);
    expect(screen.fits({ ...filters, onlyFlagged: true }, 'due')).toBe(false);
    expect(screen.fits({ ...filters, hideCompleted: false }, 'due')).toBe(false);
    expect(screen.fits({ ...filters, text: 'x' }, 'due')).toBe(false);
    expect(screen.fits({ ...filters, due: 'today' }, 'due')).toBe(false);
    screen.remove('/v/n.md');
    expect(screen.fits(filters, 'due')).toBe(false);
  });
});
