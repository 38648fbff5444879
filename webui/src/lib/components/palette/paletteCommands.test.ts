import { describe, expect, it } from 'vitest';
import { createTranslator } from '$lib/i18n';
import de from '$lib/i18n/locales/de.json';
import en from '$lib/i18n/locales/en.json';
import ru from '$lib/i18n/locales/ru.json';
import { PALETTE_COMMANDS, filterCommands, stepSelection } from './paletteCommands';

const translator = createTranslator({
  en,
  de,
  ru,
});
const ids = (query: string, locale: string) =>
  filterCommands(query, (text) => translator.translateEnglishText(locale, text), locale).map(
    (c) => c.id,
  );

const THEMES = [
  'theme-light',
  'theme-dark',
  'theme-system',
  'theme-solarized-light',
  'theme-solarized-dark',
  'theme-catppuccin',
  'theme-nord',
  'theme-tokyo-night',
  'theme-github-light',
  'theme-github-dark',
  'theme-dracula',
];

describe('palette filtering', () => {
  it('has the 21 commands and every label has a catalogue text', () => {
    expect(PALETTE_COMMANDS).toHaveLength(21);
    for (const command of PALETTE_COMMANDS) {
      expect(translator.keyForEnglishText(command.label), command.label).toBeDefined();
      // A translated label that were still English would hide a missing catalogue entry.
      expect(translator.translateEnglishText('de', command.label)).not.toBe('');
    }
  });

  it.each<[string, string, string[]]>([
    ['en', 'theme', THEMES],
    ['en', 'nord', ['theme-nord']],
    ['en', 'NORD', ['theme-nord']],
    ['en', '   ', PALETTE_COMMANDS.map((c) => c.id)],
    ['en', 'zzzz', []],
    // German: the translated label matches, and so does the English one.
    ['de', 'design nord', ['theme-nord']],
    ['de', 'suchindex', ['reindex']],
    ['de', 'rebuild', ['reindex']],
    ['de', 'AUFGABEN', ['open-tasks']],
    ['de', 'live-vorschau', ['editor-live']],
    // Russian: lower-casing for the locale, and English still works.
    ['ru', 'ПОИСКОВЫЙ', ['reindex']],
    ['ru', 'светлую', ['theme-light']],
    ['ru', 'open tasks', ['open-tasks']],
  ])('in %s, "%s" lists the right commands in list order', (locale, query, expected) => {
    expect(ids(query, locale)).toEqual(expected);
  });

  it('uses the query untrimmed once it is not blank', () => {
    expect(ids(' nord', 'en')).toEqual(['theme-nord']);
    expect(ids('nord ', 'en')).toEqual(['theme-nord']);
    expect(ids('nord  ', 'en')).toEqual([]);
  });
});

describe('palette selection', () => {
  it.each<[number, 1 | -1, number, number]>([
    [0, 1, 5, 1],
    [4, 1, 5, 4],
    [0, -1, 5, 0],
    [3, -1, 5, 2],
    // ArrowDown on an empty list leaves nothing selected once the list fills again.
    [0, 1, 0, -1],
    [-1, 1, 3, 0],
    [-1, -1, 3, 0],
    // A selection that fell off a shorter filtered list: one ArrowUp reaches its last row.
    [15, -1, 1, 0],
    [7, -1, 3, 2],
    [3, -1, 3, 2],
  ])('from %i with step %i over %i rows gives %i', (from, step, count, to) => {
    expect(stepSelection(from, step, count)).toBe(to);
  });
});
