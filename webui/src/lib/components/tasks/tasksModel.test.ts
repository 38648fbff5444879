import { describe, expect, it } from 'vitest';
import type { TaskItem } from '$lib/records';
import {
  TaskRows,
  dueState,
  emptyMessage,
  msUntilAfterMidnight,
  sortTasks,
  taskShown,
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
});
