import { describe, expect, it } from 'vitest';
import type { NoteListItem } from '$lib/records';
import {
  dateGroupLabel,
  dateSections,
  formatClockTime,
  formatFullDateTime,
  formatRelativeTime,
  localDateKey,
  monthGrid,
  weekStartDay,
  weekdayHeadings,
} from './dates';

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const now = new Date(2024, 5, 15, 12, 0, 0).getTime();
const ago = (ms: number) => new Date(now - ms).toISOString();

describe('formatRelativeTime', () => {
  it.each([
    [30 * SECOND, 'just now', 'now'],
    [-5 * MINUTE, 'just now', 'now'],
    [90 * SECOND, '1m ago', '1 min. ago'],
    [59 * MINUTE + 59 * SECOND, '59m ago', '59 min. ago'],
    [3 * HOUR, '3h ago', '3 hr. ago'],
    [DAY + HOUR, '1d ago', 'yesterday'],
    [6 * DAY + 23 * HOUR, '6d ago', '6 days ago'],
  ])('%i ms ago -> %s / %s', (age, plain, english) => {
    expect(formatRelativeTime(ago(age), undefined, now)).toBe(plain);
    expect(formatRelativeTime(ago(age), 'en', now)).toBe(english);
  });

  it('shows month and day without the year from seven days on, also across years', () => {
    const newYear = new Date(2025, 0, 3, 12).getTime();
    expect(formatRelativeTime(new Date(2024, 11, 27, 12).toISOString(), 'en', newYear)).toBe(
      'Dec 27',
    );
    expect(formatRelativeTime(ago(7 * DAY), 'de', now)).toBe('8. Juni');
  });

  it.each(['not a date', ''])('an unparseable text %o shows Invalid Date', (text) => {
    expect(formatRelativeTime(text, 'en', now)).toBe('Invalid Date');
    expect(formatFullDateTime(text, 'en')).toBe('Invalid Date');
    expect(dateGroupLabel(text, now, 'en')).toBe('Invalid Date');
  });
});

describe('dateGroupLabel', () => {
  const justAfterMidnight = new Date(2024, 5, 15, 0, 1).getTime();
  it.each([
    [new Date(2024, 5, 14, 23, 59), justAfterMidnight, 'Yesterday'],
    [new Date(2024, 5, 15, 0, 0), justAfterMidnight, 'Today'],
    [new Date(2024, 5, 20), justAfterMidnight, 'Today'],
    [new Date(2024, 5, 13), justAfterMidnight, 'Previous 7 Days'],
    [new Date(2024, 5, 8), justAfterMidnight, 'Previous 7 Days'],
    [new Date(2024, 5, 7), justAfterMidnight, 'Previous 30 Days'],
    [new Date(2024, 4, 16), justAfterMidnight, 'Previous 30 Days'],
    [new Date(2024, 4, 15), justAfterMidnight, 'May'],
    [new Date(2023, 11, 20), new Date(2024, 0, 31).getTime(), 'December 2023'],
  ])('%s seen at %i -> %s', (date, at, expected) => {
    expect(dateGroupLabel(date.toISOString(), at, 'en')).toBe(expected);
  });
});

describe('clock and keys', () => {
  it.each([
    [0, 7, '12:07 AM', '00:07'],
    [12, 0, '12:00 PM', '12:00'],
    [13, 5, '1:05 PM', '13:05'],
    [9, 5, '9:05 AM', '09:05'],
  ])('%i:%i -> %s / %s', (h, m, twelve, other) => {
    const date = new Date(2024, 0, 1, h, m);
    expect(formatClockTime(date, '12h')).toBe(twelve);
    expect(formatClockTime(date, '24h')).toBe(other);
    expect(formatClockTime(date, 'relative')).toBe(other);
    expect(formatClockTime(date)).toBe(other);
  });

  it('keys local dates with zero padding', () => {
    expect(localDateKey(new Date(2024, 0, 5, 23, 59))).toBe('2024-01-05');
  });
});

describe('calendar', () => {
  it.each([
    ['sunday', 0],
    ['monday', 1],
    ['friday', 1],
    [null, 1],
  ] as const)('week start %o -> %i', (setting, expected) => {
    expect(weekStartDay(setting)).toBe(expected);
  });

  it('rotates the weekday headings to the first day', () => {
    expect(weekdayHeadings('en', 0)[0]).toBe('Sun');
    expect(weekdayHeadings('en', 1)).toEqual(['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']);
  });

  it('starts a month grid with the right number of blanks', () => {
    // 1 June 2024 is a Saturday.
    expect(monthGrid(2024, 5, 1).slice(0, 6)).toEqual([null, null, null, null, null, '2024-06-01']);
    expect(monthGrid(2024, 5, 0).indexOf('2024-06-01')).toBe(6);
    expect(monthGrid(2024, 1, 1).filter(Boolean)).toHaveLength(29);
  });
});

describe('date sections', () => {
  function note(path: string, modified: Date, pinned = false): NoteListItem {
    const text = modified.toISOString();
    return {
      path,
      relative_path: path,
      meta: { id: path, title: path, tags: [], pinned, created: text, modified: text },
      preview: '',
    };
  }
  const list = [
    note('p1', new Date(2024, 0, 1), true),
    note('a', new Date(2024, 5, 15, 9)),
    note('p2', new Date(2024, 0, 1), true),
    note('b', new Date(2024, 5, 15, 8)),
  ];

  it('opens a new section whenever the label changes, with running numbers', () => {
    const rows = dateSections(list, 'modified', true, now, 'en');
    expect(rows.map((row) => row.key)).toEqual([
      'section:0:Pinned',
      'note:p1',
      'section:1:Today',
      'note:a',
      'section:2:Pinned',
      'note:p2',
      'section:3:Today',
      'note:b',
    ]);
  });

  it('labels every note as dateGroupLabel does, across days, months and years', () => {
    // Hours apart over two years, either side of midnight, with an unreadable date among them.
    const spread = Array.from({ length: 400 }, (_, i) =>
      note(`n${i}`, new Date(now - i * 43 * 3_600_000 - (i % 2) * 60_000)),
    );
    spread.splice(7, 0, {
      ...note('broken', new Date(now)),
      meta: { ...note('broken', new Date(now)).meta, modified: 'not a date' },
    });
    let label = '';
    for (const row of dateSections(spread, 'modified', true, now, 'en')) {
      if (row.kind === 'section') label = row.label;
      else
        expect([row.note.path, label]).toEqual([
          row.note.path,
          dateGroupLabel(row.note.meta.modified, now, 'en'),
        ]);
    }
  });

  it('gives only note rows without grouping', () => {
    const rows = dateSections(list, 'modified', false, now);
    expect(rows.map((row) => (row.kind === 'note' ? row.index : -1))).toEqual([0, 1, 2, 3]);
  });
});
