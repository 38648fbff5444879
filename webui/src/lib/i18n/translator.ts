// Lookup of catalogue messages with English fallback. Messages are ICU MessageFormat with
// markup tags off; each is parsed once per language and key.
import { IntlMessageFormat } from 'intl-messageformat';
import type { LanguageCode } from './languages';

/** One language's catalogue: key to message text. */
export type Catalogue = Readonly<Record<string, string>>;

/** Values for the placeholders of a message. */
export type MessageValues = Record<string, unknown>;

/** A translator over a fixed set of catalogues. */
export interface Translator {
  /** The text of `key` in `locale`, else in English, else the key itself. Never throws. */
  translate(locale: string, key: string, values?: MessageValues): string;
  /** The key whose English text this is (letter case ignored), if any. */
  keyForEnglishText(text: string): string | undefined;
  /** An English interface text in `locale`, or the text itself when it has no key. */
  translateEnglishText(locale: string, text: string): string;
}

type FormatValue = string | number | Date;

function convertValues(values: MessageValues): Record<string, FormatValue> {
  const out: Record<string, FormatValue> = {};
  for (const [name, value] of Object.entries(values)) {
    if (typeof value === 'string' || typeof value === 'number' || value instanceof Date) {
      out[name] = value;
    } else if (value === null || value === undefined) {
      out[name] = '';
    } else {
      // Anything else shows in its string form, as the value's own toString gives it.
      // eslint-disable-next-line @typescript-eslint/no-base-to-string
      out[name] = String(value);
    }
  }
  return out;
}

/** Builds a translator; `catalogues` maps language codes to their catalogues. */
export function createTranslator(
  catalogues: Readonly<Partial<Record<LanguageCode, Catalogue>>>,
): Translator {
  const formatters = new Map<string, IntlMessageFormat | null>();
  const english = catalogues.en ?? {};
  const englishText = new Map<string, string>();
  // The later key wins when several share a text.
  for (const [key, text] of Object.entries(english)) {
    englishText.set(text.replace(/''/g, "'").toLowerCase(), key);
  }

  function formatterFor(language: string, key: string, message: string): IntlMessageFormat | null {
    const cacheKey = `${language}:${key}`;
    const cached = formatters.get(cacheKey);
    if (cached !== undefined) return cached;
    let formatter: IntlMessageFormat | null;
    try {
      formatter = new IntlMessageFormat(message, language, undefined, { ignoreTag: true });
    } catch {
      formatter = null;
    }
    formatters.set(cacheKey, formatter);
    return formatter;
  }

  function translate(locale: string, key: string, values: MessageValues = {}): string {
    const converted = convertValues(values);
    const languages = locale === 'en' ? ['en'] : [locale, 'en'];
    for (const language of languages) {
      const message = catalogues[language as LanguageCode]?.[key];
      if (message === undefined) continue;
      const formatter = formatterFor(language, key, message);
      if (formatter === null) continue;
      try {
        const text = formatter.format<string>(converted);
        return Array.isArray(text) ? text.join('') : String(text);
      } catch {
        continue;
      }
    }
    return key;
  }

  function keyForEnglishText(text: string): string | undefined {
    return englishText.get(text.toLowerCase());
  }

  return {
    translate,
    keyForEnglishText,
    translateEnglishText(locale, text) {
      const key = keyForEnglishText(text);
      return key === undefined ? text : translate(locale, key);
    },
  };
}
