import { describe, expect, it } from 'vitest';
import { colorInputValue } from '../tags/appearance';
import { customColorInput, iconValueForColor } from './notebookIcon';

describe('notebook icon colour', () => {
  it.each<[string, string | undefined, string | null, string | null | undefined]>([
    ['colours the chosen built-in icon', 'builtin:star', '#ff0000', 'builtin:star#ff0000'],
    ['keeps the icon when the colour is cleared', 'builtin:star#ff0000', null, 'builtin:star'],
    ['stores a colour alone for the default icon', undefined, '#00ff00', 'builtin:#00ff00'],
    ['drops the entry for no icon and no colour', 'builtin:#00ff00', null, null],
    ['leaves an imported image alone', 'notebook-icon-a.png', '#ff0000', undefined],
  ])('%s', (_name, entry, color, stored) => {
    expect(iconValueForColor(entry, color)).toBe(stored);
  });

  it.each<[string | null, string]>([
    ['#123abc', '#123abc'],
    ['#abc', colorInputValue(null)],
    [null, colorInputValue(null)],
  ])('the colour input shows %s as %s', (color, shown) => {
    expect(customColorInput(color)).toBe(shown);
  });
});
