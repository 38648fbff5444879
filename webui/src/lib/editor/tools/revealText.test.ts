import { describe, expect, test } from 'vitest';
import type { SearchMatch } from '$lib/records';
import { hiddenRegion, locatePassage, shownRange, taskLineRange, taskOrdinals } from './revealText';
import { hideTitleHeading } from '../markdown/titleHiding';

const hit = (text: string, start: number, before = '', after = ''): SearchMatch => ({
  field: 'body',
  text,
  start,
  end: start + text.length,
  before,
  after,
});

describe('locating a passage', () => {
  const body = 'alpha keeper beta\nkeeper gamma';
  test.each([
    ['at its offsets', hit('keeper', 6, 'alpha ', ' beta'), { from: 6, to: 12 }],
    ['moved, found once by its context', hit('keeper', 7, 'alpha ', ' beta'), { from: 6, to: 12 }],
    ['context found twice', hit('keeper', 99), null],
    ['context not found', hit('keeper', 6, 'omega ', ''), null],
    ['end not after start', { ...hit('keeper', 6), end: 6 }, null],
    ['length disagrees', { ...hit('keeper', 6), end: 13 }, null],
    ['start inside the before text', hit('keeper', 2, 'alpha ', ''), null],
    ['offsets not whole', { ...hit('keeper', 6), start: 6.5 }, null],
    ['a lone surrogate', hit('kee\uD800er', 6), null],
  ])('%s', (_name, target, expected) => {
    expect(locatePassage(body, target)).toEqual(expected);
  });

  test('CR LF in the note counts as LF when searching', () => {
    const text = 'one\r\ntwo keeper\r\nthree';
    // The index saw the text with LF only: offsets are off by one CR.
    const range = locatePassage(text, hit('keeper', 8, 'one\ntwo ', '\nthree'));
    expect(range).toEqual({ from: 9, to: 15 });
    expect(text.slice(range!.from, range!.to)).toBe('keeper');
  });

  test('a passage in a hidden title heading is no body range; after it, offsets move', () => {
    const body = '# Coast\n\nThe keeper lives here';
    const shown = hideTitleHeading(body, 'Coast')!.body;
    const region = hiddenRegion(body, shown);
    expect(shownRange({ from: 2, to: 7 }, region)).toBeNull();
    const range = shownRange({ from: 13, to: 19 }, region)!;
    expect(shown.slice(range.from, range.to)).toBe('keeper');
  });
});

describe('task targets', () => {
  const text = [
    '# Tasks',
    '- [ ] first',
    '* [ ] starred',
    '- [X] upper',
    '- [x] done',
    'plain line',
    '- [x] done',
    '',
  ].join('\n');

  test.each([
    ['the line still holds it', 4, '- [x] done', { source: 3, rich: 1 }],
    ['a line moved: the only equal line', 0, '- [ ] first', { source: 0, rich: 0 }],
    ['a star task has no rich ordinal', 2, '* [ ] starred', { source: 1, rich: null }],
    ['an upper-case X has no rich ordinal', 3, '- [X] upper', { source: 2, rich: null }],
    ['two equal lines and the wrong number', 0, '- [x] done', null],
    ['not a task line', 5, 'plain line', null],
    ['gone', 1, '- [ ] missing', null],
  ])('%s', (_name, line, raw, expected) => {
    expect(taskOrdinals(text, { line, raw_line: raw })).toEqual(expected);
  });

  test('a trailing CR of the row and of the lines is ignored', () => {
    expect(taskOrdinals('- [ ] a\r\n- [ ] b\r\n', { line: 1, raw_line: '- [ ] b\r' })).toEqual({
      source: 1,
      rich: 1,
    });
  });

  test('the text editor finds the nth task line', () => {
    const range = taskLineRange(text, 3)!;
    expect(text.slice(range.from, range.to)).toBe('- [x] done');
    expect(taskLineRange(text, 9)).toBeNull();
  });
});
