import { describe, expect, test } from 'vitest';
import {
  filterSlashCommands,
  initialPickerColor,
  localTime,
  slashQuery,
  stepTableSize,
} from './slashCommands';
import { filterTaskMeta, taskMetaQuery } from './taskMeta';

const labels = (query: string, translate?: (s: string) => string) =>
  filterSlashCommands(query, translate).map((command) => command.label);

describe('slash filtering', () => {
  test.each([
    ['tab', ['Table']],
    ['hr', ['Horizontal Rule']],
    ['hex', ['Color']],
    ['h1', ['Heading 1']],
    ['gallery', ['Image Grid']],
    ['katex', ['Math Block']],
    ['zzz', []],
  ])('/%s lists %j', (query, expected) => {
    expect(labels(query)).toEqual(expected);
  });

  test('an empty query lists every command; matching ignores case', () => {
    expect(labels('')).toHaveLength(21);
    expect(labels('TABLE')).toEqual(['Table']);
  });

  test('the translated label matches as well as the English one', () => {
    const german = (text: string) => (text === 'Table' ? 'Tabelle' : text);
    expect(labels('tabelle', german)).toEqual(['Table']);
    expect(labels('table', german)).toEqual(['Table']);
  });

  test('quote is an alias of both the blockquote and the callout', () => {
    expect(labels('quote')).toEqual(['Blockquote', 'Callout']);
  });
});

describe('slash trigger text', () => {
  test.each([
    ['/', ''],
    ['/tab', 'tab'],
    ['some text /ta', 'ta'],
    ['word/tab', null],
    ['/ta b', null],
    ['tab', null],
  ])('%j gives %j', (text, query) => {
    expect(slashQuery(text)).toBe(query);
  });
});

describe('table size picker', () => {
  test('ArrowDown from 0 x 0 gives 1 x 1; columns stop at 10 and rows at 8', () => {
    let size = { rows: 0, cols: 0 };
    size = stepTableSize(size, 'ArrowDown')!;
    expect(size).toEqual({ rows: 1, cols: 1 });
    for (let i = 0; i < 11; i++) size = stepTableSize(size, 'ArrowRight')!;
    expect(size.cols).toBe(10);
    for (let i = 0; i < 12; i++) size = stepTableSize(size, 'ArrowDown')!;
    expect(size.rows).toBe(8);
    for (let i = 0; i < 12; i++) size = stepTableSize(size, 'ArrowLeft')!;
    expect(size.cols).toBe(1);
    expect(stepTableSize(size, 'Enter')).toBeNull();
  });

  test('ArrowRight from 0 x 0 makes one row too', () => {
    expect(stepTableSize({ rows: 0, cols: 0 }, 'ArrowRight')).toEqual({ rows: 1, cols: 1 });
  });
});

describe('time and colour', () => {
  test.each([
    [0, 5, '12h', '12:05 AM'],
    [0, 5, '24h', '00:05'],
    [12, 30, '12h', '12:30 PM'],
    [13, 7, '12h', '1:07 PM'],
    [9, 41, null, '09:41'],
  ])('%i:%i with %s is %s', (hours, minutes, format, expected) => {
    expect(localTime(new Date(2024, 0, 1, hours, minutes), format)).toBe(expected);
  });

  test.each([
    ['#12ab9F', '#12ab9F'],
    ['red', '#4b6abf'],
    ['#abc', '#4b6abf'],
  ])('the picker starts at %s -> %s', (typed, expected) => {
    expect(initialPickerColor(typed)).toBe(expected);
  });
});

describe('task metadata menu', () => {
  test.each([
    ['m', ['Medium priority']],
    ['med', ['Medium priority']],
    ['h', ['High priority']],
    ['d', ['Due date']],
    ['', ['High priority', 'Medium priority', 'Low priority', 'Due date']],
    ['x', []],
  ])('!%s offers %j', (query, expected) => {
    expect(filterTaskMeta(query).map((item) => item.label)).toEqual(expected);
  });

  test.each([
    ['!', ''],
    ['call mum !hi', 'hi'],
    ['wow!', null],
    ['!h1', null],
  ])('%j gives %j', (text, query) => {
    expect(taskMetaQuery(text)).toBe(query);
  });
});
