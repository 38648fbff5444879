// The nine interface languages and how a language setting resolves to one of them.

/** One interface language with its name written in itself. */
export interface InterfaceLanguage {
  code: LanguageCode;
  name: string;
}

/** A code of the nine interface languages. */
export type LanguageCode = 'en' | 'ru' | 'nl' | 'de' | 'es' | 'fr' | 'it' | 'pt-PT' | 'pt-BR';

/** The interface languages in the order the language choice lists them. */
export const interfaceLanguages: readonly InterfaceLanguage[] = [
  { code: 'en', name: 'English' },
  { code: 'ru', name: 'Русский' },
  { code: 'nl', name: 'Nederlands' },
  { code: 'de', name: 'Deutsch' },
  { code: 'es', name: 'Español' },
  { code: 'fr', name: 'Français' },
  { code: 'it', name: 'Italiano' },
  { code: 'pt-PT', name: 'Português (Portugal)' },
  { code: 'pt-BR', name: 'Português (Brasil)' },
];

/** The codes alone. */
export const LANGUAGE_CODES: readonly LanguageCode[] = interfaceLanguages.map((l) => l.code);

function normalizedText(value: string): string {
  return value.trim().split(/[.@]/, 1)[0]!.replace(/_/g, '-').toLowerCase();
}

function codeFor(normalized: string): LanguageCode | null {
  return LANGUAGE_CODES.find((code) => code.toLowerCase() === normalized) ?? null;
}

/** A language setting as one of the nine codes, or "system" for anything else. */
export function normalizeLanguageCode(value: unknown): LanguageCode | 'system' {
  if (typeof value !== 'string') return 'system';
  return codeFor(normalizedText(value)) ?? 'system';
}

function fromPreferred(entry: string): LanguageCode | null {
  const normalized = normalizedText(entry);
  const direct = codeFor(normalized);
  if (direct) return direct;
  const [base, ...rest] = normalized.split('-');
  if (base === 'pt') return rest.includes('br') ? 'pt-BR' : 'pt-PT';
  return base ? codeFor(base) : null;
}

/** The language to show for a setting and the web view's preferred languages. */
export function resolveInterfaceLanguage(
  setting: unknown,
  preferred: readonly string[],
): LanguageCode {
  const chosen = normalizeLanguageCode(setting);
  if (chosen !== 'system') return chosen;
  for (const entry of preferred) {
    if (typeof entry !== 'string') continue;
    const code = fromPreferred(entry);
    if (code) return code;
  }
  return 'en';
}
