// The naming rule of `ui` catalogue keys: a slug of the English text, with a short SHA-1
// suffix when the slug was taken or had to be cut.
import { sha1Hex } from './sha1';

const MAX_NAME = 72;
const CUT_NAME = 62;

/** Removes every placeholder (a balanced brace group, plural branches included). */
export function withoutPlaceholders(text: string): string {
  let depth = 0;
  let out = '';
  for (const ch of text) {
    if (ch === '{') depth += 1;
    else if (ch === '}') depth = Math.max(0, depth - 1);
    else if (depth === 0) out += ch;
  }
  return out;
}

/** The slug of an English text, before any suffix. */
export function slugOf(text: string): string {
  return withoutPlaceholders(text)
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '');
}

/** The six hex digits appended to a taken or cut name. */
export function suffixOf(text: string): string {
  return sha1Hex(text.replace(/''/g, "'")).slice(0, 6);
}

/** The forms a `ui` key may take for its English text: the plain slug and the suffixed one. */
export function ruleKeysFor(text: string): { plain: string | null; suffixed: string } {
  const slug = slugOf(text);
  const suffix = suffixOf(text);
  if (slug.length > MAX_NAME)
    return { plain: null, suffixed: `ui.${slug.slice(0, CUT_NAME)}_${suffix}` };
  return { plain: `ui.${slug}`, suffixed: `ui.${slug}_${suffix}` };
}

/** The key a new `ui` text gets, given the keys already taken. */
export function uiKeyFor(text: string, taken: ReadonlySet<string>): string {
  const { plain, suffixed } = ruleKeysFor(text);
  return plain !== null && !taken.has(plain) ? plain : suffixed;
}

/** Whether a `ui` key follows the naming rule for its English text. */
export function followsNamingRule(key: string, text: string): boolean {
  const { plain, suffixed } = ruleKeysFor(text);
  return key === plain || key === suffixed;
}

/** The `ui` keys of a catalogue that were named by hand rather than by the rule. */
export function handNamedKeys(catalogue: Readonly<Record<string, string>>): string[] {
  return Object.entries(catalogue)
    .filter(([key]) => key.startsWith('ui.'))
    .filter(([key, text]) => !followsNamingRule(key, text))
    .map(([key]) => key);
}
