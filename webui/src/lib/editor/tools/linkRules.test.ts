import { describe, expect, test } from 'vitest';
import {
  decodedAddress,
  linkSuggestions,
  linkText,
  normalizeLinkInput,
  noteLinkAddress,
  offersSaveAs,
} from './linkRules';

describe('typed addresses', () => {
  test.each([
    ['example.com', 'https://example.com'],
    ['  example.com/a  ', 'https://example.com/a'],
    ['notes/other.md', 'notes/other.md'],
    ['../Other.MD', '../Other.MD'],
    ['/abs/file.pdf', '/abs/file.pdf'],
    ['#heading', '#heading'],
    ['mailto:a@b.c', 'mailto:a@b.c'],
    ['https://x.org/a_(b)', 'https://x.org/a_%28b%29'],
    ['   ', null],
  ])('%j becomes %j', (typed, address) => {
    expect(normalizeLinkInput(typed)).toBe(address);
  });
});

describe('a chosen note', () => {
  const root = { path: 'Root note.md', title: 'Root note' };
  test.each([
    ['from two folders deep to the root', '/v/a/b/n.md', root, '../../Root note.md'],
    ['beside the open note', '/v/a/n.md', { path: 'a/x.md', title: 'x' }, './x.md'],
    ['into a sibling folder', '/v/a/n.md', { path: 'c/x.md', title: 'x' }, '../c/x.md'],
    ['from the root into a folder', '/v/n.md', { path: 'a/b/x.md', title: 'x' }, './a/b/x.md'],
    ['a shared leading folder', '/v/a/b/n.md', { path: 'a/c/x.md', title: 'x' }, '../c/x.md'],
  ])('%s', (_name, open, note, address) => {
    expect(noteLinkAddress('/v', open, note)).toBe(address);
  });

  test('without a vault or an open note the title names it', () => {
    expect(noteLinkAddress(null, '/v/n.md', root)).toBe('Root note.md');
    expect(noteLinkAddress('/v', null, root)).toBe('Root note.md');
  });
});

test('suggestions: at most eight, by title, none for web addresses or an empty field', () => {
  const titles = Array.from({ length: 12 }, (_, i) => ({ path: `n${i}.md`, title: `Plan ${i}` }));
  expect(linkSuggestions(titles, 'plan')).toHaveLength(8);
  expect(linkSuggestions(titles, ' PLAN 1 ').map((n) => n.title)).toEqual([
    'Plan 1',
    'Plan 10',
    'Plan 11',
  ]);
  expect(linkSuggestions(titles, '')).toEqual([]);
  expect(linkSuggestions(titles, 'https://plan')).toEqual([]);
  expect(linkSuggestions(titles, 'mailto:plan')).toEqual([]);
});

test.each([
  ['../notes/My%20Plan.md', null, 'My Plan'],
  ['https://example.com/', null, 'example.com'],
  ['x.md', 'Remembered', 'Remembered'],
])('the text of a link to %s', (address, title, text) => {
  expect(linkText(address, title)).toBe(text);
});

test.each([
  ['.orvelle/attachments/report.pdf', true],
  ['docs/data.CSV', true],
  ['https://example.com/report.pdf', false],
  ['mailto:a@b.pdf', false],
  ['notes/other.md', false],
  ['image.png', false],
])('Save As... for %s: %s', (address, offered) => {
  expect(offersSaveAs(address)).toBe(offered);
});

test('the field shows an address decoded, or as it is when it does not decode', () => {
  expect(decodedAddress('My%20Plan.md')).toBe('My Plan.md');
  expect(decodedAddress('bad%E0%A4%A.md')).toBe('bad%E0%A4%A.md');
});
