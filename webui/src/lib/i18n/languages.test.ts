import { describe, expect, it } from 'vitest';
import { normalizeLanguageCode, resolveInterfaceLanguage } from './languages';

describe('normalizeLanguageCode', () => {
  it.each([
    ['PT_br.UTF-8', 'pt-BR'],
    [' de ', 'de'],
    ['ru_RU@euro', 'system'],
    ['ru@cyrillic', 'ru'],
    ['EN', 'en'],
    ['xx', 'system'],
    ['system', 'system'],
    ['', 'system'],
    [42, 'system'],
    [null, 'system'],
  ])('%o -> %s', (value, expected) => {
    expect(normalizeLanguageCode(value)).toBe(expected);
  });
});

describe('resolveInterfaceLanguage', () => {
  it.each([
    ['system', ['en-US'], 'en'],
    ['system', ['de-CH', 'fr'], 'de'],
    ['system', ['pt'], 'pt-PT'],
    ['system', ['pt-BR'], 'pt-BR'],
    ['system', ['pt-Latn-BR'], 'pt-BR'],
    ['system', ['pt_PT'], 'pt-PT'],
    ['system', ['zh-CN', 'ja'], 'en'],
    ['system', ['zh-CN', 'nl-BE'], 'nl'],
    ['system', [], 'en'],
    ['fr', ['de'], 'fr'],
    ['xx', ['it-IT'], 'it'],
    [undefined, ['es-419'], 'es'],
  ])('setting %o with %o -> %s', (setting, preferred, expected) => {
    expect(resolveInterfaceLanguage(setting, preferred)).toBe(expected);
  });
});
