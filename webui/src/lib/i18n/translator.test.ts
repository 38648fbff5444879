import { describe, expect, it } from 'vitest';
import de from './testdata/de.json';
import en from './testdata/en.json';
import fr from './testdata/fr.json';
import ptBR from './testdata/pt-BR.json';
import ru from './testdata/ru.json';
import { createTranslator } from './translator';

const translator = createTranslator({ en, de, fr, 'pt-BR': ptBR, ru });

describe('translate', () => {
  it.each([
    ['en', 'count.notes', { count: 0 }, '0 notes'],
    ['en', 'count.notes', { count: 1 }, '1 note'],
    ['en', 'count.notes', { count: 1234 }, '1,234 notes'],
    ['pt-BR', 'count.notes', { count: 0 }, '0 notas'],
    ['pt-BR', 'count.notes', { count: 1 }, '1 nota'],
    ['fr', 'count.notes', { count: 0 }, '0 note'],
    ['fr', 'count.notes', { count: 2 }, '2 notes'],
    ['ru', 'count.notes', { count: 1 }, '1 заметка'],
    ['ru', 'count.notes', { count: 3 }, '3 заметки'],
    ['ru', 'count.notes', { count: 5 }, '5 заметок'],
    ['ru', 'count.notes', { count: 21 }, '21 заметка'],
    ['de', 'count.notes', { count: 1234 }, '1.234 Notizen'],
    ['en', 'ui.notes_links', { value0: 1, value1: 3 }, '1 note · 3 links'],
    ['en', 'ui.sync_error', { value0: 1234 }, 'Sync error: 1234'],
    ['de', 'ui.sync_error', { value0: 1234 }, 'Sync-Fehler: 1234'],
    [
      'en',
      'language.saveFailed',
      { error: 'disk full' },
      'Could not save the language setting: disk full',
    ],
    ['en', 'language.saveFailed', {}, 'language.saveFailed'],
    ['en', 'language.saveFailed', { error: null }, 'Could not save the language setting: '],
    ['en', 'ui.sync_error', { value0: { toString: () => 'object' } }, 'Sync error: object'],
    ['de', 'ui.only_english', {}, 'Only English'],
    ['de', 'ui.broken_elsewhere', {}, 'Broken elsewhere'],
    ['en', 'ui.no_such_key', {}, 'ui.no_such_key'],
    ['en', 'ui.tag_html', { value0: 'x' }, '<b>x</b> is not markup'],
    ['en', 'ui.don_t_save', {}, "Don't save"],
    ['de', 'ui.save', {}, 'Speichern'],
  ])('%s %s %o -> %s', (locale, key, values, expected) => {
    expect(translator.translate(locale, key, values)).toBe(expected);
  });

  it('formats from the cache on repeated use', () => {
    const first = translator.translate('de', 'count.notes', { count: 2 });
    expect(translator.translate('de', 'count.notes', { count: 2 })).toBe(first);
  });
});

describe('English texts', () => {
  it.each([
    ['de', 'Save', 'Speichern'],
    ['de', 'new note', 'Neue Notiz (groß)'],
    ['de', 'Nothing like this', 'Nothing like this'],
    ['en', "Don't save", "Don't save"],
  ])('%s %s -> %s', (locale, text, expected) => {
    expect(translator.translateEnglishText(locale, text)).toBe(expected);
  });

  it('maps a shared text to the later key', () => {
    expect(translator.keyForEnglishText('New note')).toBe('ui.new_note_4ef4ae');
    expect(translator.keyForEnglishText("don't SAVE")).toBe('ui.don_t_save');
  });
});
