// The suggestions of the tag input: vault tags not yet on the note, prefix matches first.
import type { TagCount } from '$lib/records';

/** The most suggestions drawn. */
export const MAX_SUGGESTIONS = 8;

const plainOrder = new Intl.Collator();

/** Up to 8 tag names for the typed text, leaving out the ones the note already has. */
export function tagSuggestions(
  text: string,
  existing: readonly string[],
  vaultTags: readonly TagCount[],
): string[] {
  const query = text.trim().toLowerCase();
  const taken = new Set(existing);
  const starting: string[] = [];
  const containing: string[] = [];
  for (const [name] of vaultTags) {
    if (taken.has(name)) continue;
    const lower = name.toLowerCase();
    if (lower.startsWith(query)) starting.push(name);
    else if (lower.includes(query)) containing.push(name);
  }
  starting.sort(plainOrder.compare);
  containing.sort(plainOrder.compare);
  return [...starting, ...containing].slice(0, MAX_SUGGESTIONS);
}

/** The highlight after ArrowDown (+1) or ArrowUp (-1), wrapping; -1 means none. */
export function moveHighlight(current: number, step: 1 | -1, count: number): number {
  if (count === 0) return -1;
  if (current < 0) return step === 1 ? 0 : count - 1;
  return (current + step + count) % count;
}
