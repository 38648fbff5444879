// The interface language: catalogues, the stores components read, and element bindings.
import { derived, get, writable } from 'svelte/store';
import { BindingRegistry, TEXT_CONTENT } from './bindings';
import { normalizeLanguageCode, resolveInterfaceLanguage, type LanguageCode } from './languages';
import { createTranslator, type Catalogue, type MessageValues } from './translator';

export * from './languages';
export {
  createTranslator,
  type Catalogue,
  type MessageValues,
  type Translator,
} from './translator';
export { followsNamingRule, handNamedKeys, slugOf, uiKeyFor } from './keyNaming';

// English is the fallback of every lookup and ships in the page; the other catalogues load
// when their language is first shown.
const englishModules = import.meta.glob<Catalogue>('./locales/en.json', {
  eager: true,
  import: 'default',
});
const loaders = import.meta.glob<Catalogue>(['./locales/*.json', '!./locales/en.json'], {
  import: 'default',
});

const codeOf = (path: string) => /\/([^/]+)\.json$/.exec(path)?.[1] as LanguageCode | undefined;

/** The catalogues loaded so far, by language code. */
export const catalogues: Partial<Record<LanguageCode, Catalogue>> = {};
for (const [path, catalogue] of Object.entries(englishModules)) {
  const code = codeOf(path);
  if (code) catalogues[code] = catalogue;
}
const pendingLoads = new Map<string, Promise<void>>();

/** Counts loaded catalogues, so texts are read again when one arrives. */
const catalogueRevision = writable(0);

const translator = createTranslator(catalogues);

function browserLanguages(): string[] {
  if (typeof navigator === 'undefined') return [];
  const list = navigator.languages as readonly string[] | undefined;
  if (list && list.length > 0) return [...list];
  return navigator.language ? [navigator.language] : [];
}

/** The language setting: one of the nine codes or "system". */
export const language = writable<LanguageCode | 'system'>('system');
/** The web view's preferred languages. */
export const preferredLanguages = writable<string[]>(browserLanguages());

if (typeof window !== 'undefined') {
  window.addEventListener('languagechange', () => preferredLanguages.set(browserLanguages()));
}

/** The language in force, always one of the nine. */
export const locale = derived([language, preferredLanguages], ([setting, preferred]) =>
  resolveInterfaceLanguage(setting, preferred),
);

/** Loads a language's catalogue once; until then its texts show in English. */
export function ensureCatalogue(code: string): Promise<void> {
  if (catalogues[code as LanguageCode]) return Promise.resolve();
  const loader = Object.entries(loaders).find(([path]) => codeOf(path) === code)?.[1];
  if (!loader) return Promise.resolve();
  let pending = pendingLoads.get(code);
  if (pending === undefined) {
    pending = loader().then(
      (catalogue) => {
        catalogues[code as LanguageCode] = catalogue;
        catalogueRevision.update((n) => n + 1);
      },
      (error: unknown) => {
        pendingLoads.delete(code);
        console.error(`Failed to load the ${code} catalogue:`, error);
      },
    );
    pendingLoads.set(code, pending);
  }
  return pending;
}

locale.subscribe((code) => void ensureCatalogue(code));

/** A text of the catalogue in a given language. */
export function translate(localeCode: string, key: string, values: MessageValues = {}): string {
  return translator.translate(localeCode, key, values);
}

/** The key whose English text this is, if any. */
export function keyForEnglishText(text: string): string | undefined {
  return translator.keyForEnglishText(text);
}

/** An English interface text translated into a language, or the text itself. */
export function translateEnglishText(localeCode: string, text: string): string {
  return translator.translateEnglishText(localeCode, text);
}

/** Reads a key's text once in the current language, outside components. */
export function translateNow(key: string, values: MessageValues = {}): string {
  return translate(get(locale), key, values);
}

/** Sets the language setting from any value. */
export function setInterfaceLanguage(value: unknown): void {
  language.set(normalizeLanguageCode(value));
}

/** `t(key, values)` in the current language. */
export const t = derived(
  [locale, catalogueRevision],
  ([code]) =>
    (key: string, values: MessageValues = {}) =>
      translate(code, key, values),
);
/** The same store under the name components also use. */
export const ui = t;
/** `uiLabel(englishText)` in the current language. */
export const uiLabel = derived(
  [locale, catalogueRevision],
  ([code]) =>
    (text: string) =>
      translateEnglishText(code, text),
);

const registry = new BindingRegistry((key, values) => translateNow(key, values));
locale.subscribe(() => registry.reapply());
catalogueRevision.subscribe(() => registry.reapply());

/** Binds an element's text (or an attribute) to a key, re-applied on every language change. */
export function bindTranslation(
  element: Element,
  key: string,
  values: MessageValues = {},
  attribute: string = TEXT_CONTENT,
): void {
  registry.bind(element, key, values, attribute);
}

/** Binds an element to the key of an English text, or sets the text once when it has none. */
export function bindEnglishText(
  element: Element,
  text: string,
  attribute: string = TEXT_CONTENT,
): void {
  const key = keyForEnglishText(text);
  if (key === undefined) BindingRegistry.write(element, attribute, text);
  else registry.bind(element, key, {}, attribute);
}
