// Checks the nine catalogues against the English one: same keys, messages that parse and
// format, the same placeholders, plural branches for every category of the language, and
// `ui` key names that follow from their English text.
import { parse, TYPE, type MessageFormatElement } from '@formatjs/icu-messageformat-parser';
import { IntlMessageFormat } from 'intl-messageformat';
import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';

type Catalogue = Record<string, string>;

const LANGUAGES = ['en', 'ru', 'nl', 'de', 'es', 'fr', 'it', 'pt-PT', 'pt-BR'] as const;
type Language = (typeof LANGUAGES)[number];

const NAMESPACES = new Set([
  'ui',
  'mcp',
  'error',
  'dailyTemplate',
  'ai',
  'snapshot',
  'editorMode',
  'vaultSwitcher',
  'sync',
  'tasks',
  'language',
  'count',
  'source',
  'native',
  'confirm',
  'startup',
  'livePreview',
  'editor',
]);

// Named by hand, or kept when their English text changed: their names do not follow the text.
const HAND_NAMED = new Set([
  'ui.delete_action',
  'ui.copiedSVG',
  'ui.custom_type',
  'ui.result',
  'ui.notes_links',
  'ui.imported_theme',
  'ui.unchanged_9bc74a',
  'ui.this_notebook_contains_note_that_will_be_permanently_deleted',
  'ui.enter_the_model_name_as_shown_by_code_ollama_list_code',
]);

const files = import.meta.glob<Catalogue>('./locales/*.json', { eager: true, import: 'default' });

// A missing file shows up as an empty catalogue, which fails the key-set check.
const catalogues = Object.fromEntries(
  LANGUAGES.map((l) => [l, files[`./locales/${l}.json`] ?? {}]),
) as Record<Language, Catalogue>;
const english = catalogues.en;
const englishKeys = Object.keys(english).sort();

function elements(message: string): MessageFormatElement[] {
  return parse(message, { ignoreTag: true });
}

// Placeholder names anywhere in the message, plural branches included.
function placeholders(nodes: MessageFormatElement[], found = new Set<string>()): Set<string> {
  for (const node of nodes) {
    if (node.type === TYPE.argument || node.type === TYPE.number) found.add(node.value);
    if (node.type === TYPE.plural || node.type === TYPE.select) {
      found.add(node.value);
      for (const option of Object.values(node.options)) placeholders(option.value, found);
    }
  }
  return found;
}

function plurals(
  nodes: MessageFormatElement[],
  found: { value: string; options: string[] }[] = [],
): { value: string; options: string[] }[] {
  for (const node of nodes) {
    if (node.type === TYPE.plural) {
      found.push({ value: node.value, options: Object.keys(node.options) });
      for (const option of Object.values(node.options)) plurals(option.value, found);
    }
  }
  return found;
}

function stripPlaceholders(text: string): string {
  let out = '';
  let depth = 0;
  for (const ch of text) {
    if (ch === '{') depth += 1;
    else if (ch === '}') depth = Math.max(0, depth - 1);
    else if (depth === 0) out += ch;
  }
  return out;
}

const shown = (text: string) => text.replace(/''/g, "'");

function slugOf(text: string): string {
  return stripPlaceholders(shown(text))
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '');
}

const hashOf = (text: string) => createHash('sha1').update(shown(text)).digest('hex').slice(0, 6);

function namesFor(text: string): string[] {
  const slug = slugOf(text);
  const hash = hashOf(text);
  if (slug.length > 72) {
    const cut = slug.slice(0, 62);
    return [`${cut}_${hash}`, `${cut.replace(/_+$/, '')}_${hash}`];
  }
  return [slug, `${slug}_${hash}`];
}

function sampleValues(message: string): Record<string, string | number> {
  const values: Record<string, string | number> = {};
  for (const name of placeholders(elements(message))) values[name] = 2;
  return values;
}

describe('key names', () => {
  it('are namespaced with a known namespace', () => {
    const unknown = englishKeys.filter((k) => !NAMESPACES.has(k.slice(0, k.indexOf('.'))));
    expect(unknown).toEqual([]);
  });

  it('are lower camel case outside the ui namespace', () => {
    const bad = englishKeys.filter(
      (k) => !k.startsWith('ui.') && !/^[a-z][A-Za-z0-9]*(\.[a-z][A-Za-z0-9]*)+$/.test(k),
    );
    expect(bad).toEqual([]);
  });

  it('spell the English text in the ui namespace', () => {
    const bad = englishKeys
      .filter((k) => k.startsWith('ui.') && !HAND_NAMED.has(k))
      .filter((k) => !namesFor(english[k] ?? '').includes(k.slice(3)))
      .map((k) => `${k}: ${english[k]} (expected one of ${namesFor(english[k] ?? '').join(', ')})`);
    expect(bad).toEqual([]);
  });

  it('list hand-named keys that exist and really depart from the rule', () => {
    for (const key of HAND_NAMED) {
      expect(english[key], key).toBeTypeOf('string');
      expect(namesFor(english[key] ?? ''), key).not.toContain(key.slice(3));
    }
  });

  it('number ui placeholders in order and name the others', () => {
    for (const key of englishKeys) {
      const names = [...placeholders(elements(english[key] ?? ''))];
      if (key.startsWith('ui.')) {
        const numbers = names.map((n) => /^value(\d+)$/.exec(n)?.[1]);
        expect(numbers, key).not.toContain(undefined);
      } else {
        expect(
          names.filter((n) => /^value\d+$/.test(n)),
          key,
        ).toEqual([]);
      }
    }
  });
});

describe('English catalogue', () => {
  it('maps shared texts to the later key, as the English-text lookup expects', () => {
    const byText = new Map<string, string>();
    for (const [key, text] of Object.entries(english)) byText.set(shown(text).toLowerCase(), key);
    expect(byText.get('new note')).toBe('ui.new_note_4ef4ae');
    expect(byText.get('markdown source')).toBe('editorMode.source');
    expect(byText.get('save')).toBe('ui.save');
  });

  it.each([
    ['count.notes', { count: 0 }, '0 notes'],
    ['count.notes', { count: 1234 }, '1,234 notes'],
    ['ui.sync_error', { value0: 1234 }, 'Sync error: 1234'],
    [
      'ui.hide_navigation_items_you_don_t_use_leaving_search_and_the_not_3467aa',
      { value0: 'Ctrl' },
      "Hide navigation items you don't use, leaving search and the notebook tree. Any item you hide stays reachable from the command palette (Ctrl+P).",
    ],
  ])('formats %s with %o', (key, values, expected) => {
    const message = new IntlMessageFormat(english[key] ?? '', 'en', undefined, { ignoreTag: true });
    expect(message.format(values)).toBe(expected);
  });
});

describe.each(LANGUAGES)('%s catalogue', (language) => {
  const catalogue = catalogues[language];
  const categories = new Intl.PluralRules(language).resolvedOptions().pluralCategories;

  it('has exactly the English keys', () => {
    const keys = Object.keys(catalogue);
    expect(keys.filter((k) => !(k in english))).toEqual([]);
    expect(englishKeys.filter((k) => !(k in catalogue))).toEqual([]);
  });

  it('holds only non-empty texts', () => {
    const bad = Object.entries(catalogue).filter(([, v]) => typeof v !== 'string' || !v.trim());
    expect(bad).toEqual([]);
  });

  it('parses every message as ICU MessageFormat', () => {
    const failures: string[] = [];
    for (const [key, message] of Object.entries(catalogue)) {
      try {
        elements(message);
      } catch (error) {
        failures.push(`${key}: ${String(error)}`);
      }
    }
    expect(failures).toEqual([]);
  });

  it('doubles every literal apostrophe', () => {
    // A lone ASCII apostrophe before a brace would quote the placeholder away.
    const bad = Object.entries(catalogue).filter(([, v]) => /'/.test(v.replace(/''/g, '')));
    expect(bad).toEqual([]);
  });

  it('keeps the placeholders of the English text', () => {
    const bad: string[] = [];
    for (const key of englishKeys) {
      const expected = [...placeholders(elements(english[key] ?? ''))].sort();
      const actual = [...placeholders(elements(catalogue[key] ?? ''))].sort();
      if (expected.join() !== actual.join())
        bad.push(`${key}: ${actual.join()} ≠ ${expected.join()}`);
    }
    expect(bad).toEqual([]);
  });

  it('pluralises where the English text does, with every category of the language', () => {
    const bad: string[] = [];
    for (const key of englishKeys) {
      const englishPlurals = new Set(plurals(elements(english[key] ?? '')).map((p) => p.value));
      const found = plurals(elements(catalogue[key] ?? ''));
      for (const value of englishPlurals) {
        if (!found.some((p) => p.value === value)) bad.push(`${key}: ${value} is not a plural`);
      }
      for (const plural of found) {
        const missing: string[] = categories.filter((c) => !plural.options.includes(c));
        if (!plural.options.includes('other')) missing.push('other');
        if (language === 'pt-BR' && !plural.options.includes('=0')) missing.push('=0');
        if (missing.length) bad.push(`${key}: ${plural.value} lacks ${missing.join(', ')}`);
      }
    }
    expect(bad).toEqual([]);
  });

  it('formats every message with its placeholders', () => {
    const failures: string[] = [];
    for (const [key, text] of Object.entries(catalogue)) {
      try {
        const message = new IntlMessageFormat(text, language, undefined, { ignoreTag: true });
        const out = message.format(sampleValues(english[key] ?? ''));
        if (typeof out !== 'string' || out.includes('{')) failures.push(`${key}: ${String(out)}`);
      } catch (error) {
        failures.push(`${key}: ${String(error)}`);
      }
    }
    expect(failures).toEqual([]);
  });
});

describe('tray texts the core reads', () => {
  it.each([
    ['en', 'Show Orvelle', 'Quit'],
    ['ru', 'Показать Orvelle', 'Выйти'],
    ['nl', 'Orvelle tonen', 'Afsluiten'],
    ['de', 'Orvelle anzeigen', 'Beenden'],
    ['es', 'Mostrar Orvelle', 'Salir'],
    ['fr', 'Afficher Orvelle', 'Quitter'],
    ['it', 'Mostra Orvelle', 'Esci'],
    ['pt-PT', 'Mostrar Orvelle', 'Sair'],
    ['pt-BR', 'Mostrar Orvelle', 'Sair'],
  ] as const)('%s', (language, show, quit) => {
    expect(catalogues[language]['native.show']).toBe(show);
    expect(catalogues[language]['native.quit']).toBe(quit);
  });
});

describe('plural wording at zero', () => {
  const format = (language: Language, key: string, count: number) =>
    new IntlMessageFormat(catalogues[language][key] ?? '', language, undefined, {
      ignoreTag: true,
    }).format({ count });

  it('uses the plural in Brazilian Portuguese and the singular in French', () => {
    expect(format('pt-BR', 'count.notes', 0)).toBe('0 notas');
    expect(format('fr', 'count.notes', 0)).toBe('0 note');
  });

  it.each([
    [1, '1 заметка'],
    [3, '3 заметки'],
    [5, '5 заметок'],
    [21, '21 заметка'],
  ])('chooses the Russian form for %i', (count, expected) => {
    expect(format('ru', 'count.notes', count)).toBe(expected);
  });
});
