// Icon values, colours and the tag-style map.
import { describe, expect, it } from 'vitest';
import {
  BUILTIN_ICONS,
  builtinIdOf,
  colorInputValue,
  decodeNotebookIcon,
  encodeIconValue,
  importedIconName,
  isValidColor,
  lookupTagStyle,
  mergeTagStyle,
  tagColor,
} from './appearance';

describe('catalogue', () => {
  it('holds 44 distinct icons starting with the short list', () => {
    expect(new Set(BUILTIN_ICONS.map((icon) => icon.id)).size).toBe(44);
    expect(BUILTIN_ICONS.slice(0, 8).map((icon) => icon.id)).toEqual([
      'book',
      'folder',
      'briefcase',
      'home',
      'star',
      'heart',
      'lightbulb',
      'code',
    ]);
  });
});

describe('colours', () => {
  it.each([
    ['#abc', true],
    ['#ABC', true],
    ['#a1b2c3', true],
    ['#abcd', false],
    ['abc', false],
    ['#ggg', false],
    [null, false],
  ])('%s valid: %s', (value, valid) => expect(isValidColor(value)).toBe(valid));

  it.each([
    ['#ABC', '#aabbcc'],
    ['#5B6ABF', '#5b6abf'],
    ['#abcd', '#5b6abf'],
    [null, '#5b6abf'],
  ])('custom input shows %s as %s', (color, shown) => expect(colorInputValue(color)).toBe(shown));
});

describe('icon values', () => {
  it.each([
    ['book', null, 'builtin:book'],
    ['book', '#E11D48', 'builtin:book#e11d48'],
    [null, '#e11d48', 'builtin:#e11d48'],
    ['book', '#abcd', 'builtin:book'],
    [null, null, 'builtin:'],
  ])('encodes %s + %s as %s', (id, color, value) => expect(encodeIconValue(id, color)).toBe(value));

  it.each([
    ['builtin:zap', 'zap'],
    ['builtin:nope', null],
    ['builtin:book#e11d48', null],
    ['icons/a.png', null],
    [undefined, null],
  ])('built-in id of %s is %s', (value, id) => expect(builtinIdOf(value)).toBe(id));

  it.each([
    ['builtin:book', { icon: 'book', color: null }],
    ['builtin:book#e11d48', { icon: 'book', color: '#e11d48' }],
    ['builtin:#e11d48', { icon: null, color: '#e11d48' }],
    ['builtin:nope#e11d48', null],
    ['builtin:nope', null],
    ['builtin:', null],
    ['builtin:book#zz', { icon: 'book', color: null }],
    ['notebook-icon-a.png', null],
  ])('decodes notebook value %s', (value, decoded) =>
    expect(decodeNotebookIcon(value)).toEqual(decoded),
  );

  it.each([
    ['/home/me/pics/cat.png', 'tag-icon-cat.png'],
    ['C:\\pics\\dog.jpg', 'tag-icon-dog.jpg'],
    ['/home/me/pics/', 'tag-icon-icon.png'],
  ])('imports %s as %s', (path, name) => expect(importedIconName('tag-icon-', path)).toBe(name));
});

describe('tag styles', () => {
  const styles = { Work: { color: '#e11d48' }, home: { icon: 'builtin:home', color: '#abcd' } };

  it('finds a style ignoring case and counts only valid colours', () => {
    expect(lookupTagStyle(styles, 'work')).toEqual({ color: '#e11d48' });
    expect(lookupTagStyle(styles, '  Work ')).toEqual({ color: '#e11d48' });
    expect(lookupTagStyle(styles, '')).toBeUndefined();
    expect(tagColor(lookupTagStyle(styles, 'home'))).toBeNull();
  });

  it('replaces a style under the stored spelling and removes it for null', () => {
    const merged = mergeTagStyle(styles, 'work', { icon: 'builtin:star' });
    expect(Object.keys(merged).sort()).toEqual(['Work', 'home']);
    expect(merged.Work).toEqual({ icon: 'builtin:star' });
    expect(Object.keys(mergeTagStyle(styles, 'WORK', null))).toEqual(['home']);
    expect(mergeTagStyle(styles, 'new ', { color: '#abc' }).new).toEqual({ color: '#abc' });
  });
});
