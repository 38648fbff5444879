// In-note anchors ("#some-heading") followed from the text editor: the heading whose text,
// lower-cased with its whitespace runs turned into "-", equals the decoded anchor.
import { sourceOutline } from '../tools/outline';

const slug = (text: string) => text.toLowerCase().replace(/\s+/g, '-');

/** The text offset of the heading an anchor names, or null (no match, or undecodable). */
export function anchorOffset(text: string, target: string): number | null {
  if (!target.startsWith('#')) return null;
  let wanted: string;
  try {
    wanted = slug(decodeURIComponent(target.slice(1)));
  } catch {
    return null;
  }
  const entry = sourceOutline(text).find((heading) => slug(heading.text) === wanted);
  return entry ? entry.pos : null;
}
