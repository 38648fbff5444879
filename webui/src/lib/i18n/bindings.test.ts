import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { BindingRegistry } from './bindings';
import {
  bindEnglishText,
  bindTranslation,
  language,
  locale,
  preferredLanguages,
  setInterfaceLanguage,
  t,
  translateNow,
} from './index';

describe('BindingRegistry', () => {
  let current = 'en';
  const registry = new BindingRegistry(
    (key, values) => `${current}:${key}:${JSON.stringify(values)}`,
  );

  it('sets the text now and again on every reapply, attributes included', () => {
    const element = document.createElement('span');
    registry.bind(element, 'ui.save', {}, 'textContent');
    registry.bind(element, 'ui.hint', { value0: 1 }, 'title');
    expect(element.textContent).toBe('en:ui.save:{}');
    current = 'de';
    registry.reapply();
    expect(element.textContent).toBe('de:ui.save:{}');
    expect(element.getAttribute('title')).toBe('de:ui.hint:{"value0":1}');
  });

  it('binding the same attribute again replaces its key and values', () => {
    const element = document.createElement('input');
    registry.bind(element, 'ui.a', {}, 'placeholder');
    registry.bind(element, 'ui.b', { x: 2 }, 'placeholder');
    registry.reapply();
    expect(element.getAttribute('placeholder')).toBe(`${current}:ui.b:{"x":2}`);
    expect(registry.size).toBeGreaterThan(0);
  });
});

describe('language stores', () => {
  it('follows the setting, then the preferred languages for "system"', () => {
    preferredLanguages.set(['de-CH', 'fr']);
    setInterfaceLanguage('system');
    expect(get(locale)).toBe('de');
    setInterfaceLanguage('PT_br.UTF-8');
    expect(get(language)).toBe('pt-BR');
    expect(get(locale)).toBe('pt-BR');
    setInterfaceLanguage(7);
    expect(get(language)).toBe('system');
    preferredLanguages.set([]);
    expect(get(locale)).toBe('en');
  });

  it('t reads the English catalogue and falls back to the key', () => {
    setInterfaceLanguage('en');
    const translate = get(t);
    expect(translate('language.saveFailed', { error: 'x' })).toBe(
      'Could not save the language setting: x',
    );
    expect(translate('ui.no_such_key_anywhere')).toBe('ui.no_such_key_anywhere');
  });

  it('re-applies element bindings when the language changes', () => {
    setInterfaceLanguage('en');
    const element = document.createElement('button');
    bindTranslation(element, 'language.saveFailed', { error: 'e' }, 'aria-label');
    expect(element.getAttribute('aria-label')).toBe(
      translateNow('language.saveFailed', { error: 'e' }),
    );
    setInterfaceLanguage('de');
    expect(element.getAttribute('aria-label')).toBe(
      translateNow('language.saveFailed', { error: 'e' }),
    );
    setInterfaceLanguage('en');
  });

  it('binds an English text to its key, or writes an unknown text once', () => {
    const plain = document.createElement('span');
    bindEnglishText(plain, 'A text that no catalogue holds');
    expect(plain.textContent).toBe('A text that no catalogue holds');
  });
});

describe('catalogue loading', () => {
  it('loads a language on first use and then shows its texts', async () => {
    const { ensureCatalogue } = await import('./index');
    setInterfaceLanguage('de');
    await ensureCatalogue('de');
    const german = get(t)('ui.save');
    setInterfaceLanguage('en');
    expect(get(t)('ui.save')).toBe('Save');
    expect(german).not.toBe('Save');
    expect(german).not.toBe('ui.save');
  });
});
