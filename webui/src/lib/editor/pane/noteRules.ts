// Small rules of the editor pane: what counts as a new note, the heading that follows the
// title, and the stats of the info panel.

/** A note is new when it is titled "Untitled" and holds nothing besides frontmatter. */
export function isNewNote(title: string, content: string): boolean {
  if (title !== 'Untitled') return false;
  const withoutFrontmatter = content.replace(/^---\r?\n[\s\S]*?\r?\n---(?:\r?\n|$)/, '');
  return withoutFrontmatter.trim() === '';
}

/** In source text: the first `# ` heading at the very start follows a title change. */
export function retitleSourceHeading(
  text: string,
  oldTitle: string,
  newTitle: string,
): string | null {
  if (!newTitle.trim()) return null;
  const match = /^(\s*)# (.*)$/m.exec(text);
  if (!match || match.index !== 0) return null;
  if (match[2]!.trim().toLowerCase() !== oldTitle.trim().toLowerCase()) return null;
  return `${match[1]}# ${newTitle}${text.slice(match[0].length)}`;
}

/** The text the source-mode counts are taken from. */
export function countableSourceText(text: string): string {
  return text
    .replace(/^---\r?\n[\s\S]*?\r?\n---(?:\r?\n|$)/, '')
    .replace(/^\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?\s*$/gm, ' ')
    .replace(/!\[[^\]]*\]\([^)]*\)/g, ' ')
    .replace(/\[\[([^\]|]*)\|([^\]]*)\]\]/g, '$2')
    .replace(/\[\[([^\]]*)\]\]/g, '$1')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/^\s{0,3}#{1,6}\s+/gm, '')
    .replace(/^\s*>+\s?/gm, '')
    .replace(/^\s*(?:[-*+]|\d+[.)])\s+(?:\[[ xX]\]\s+)?/gm, '')
    .replace(/[*_~`|]+/g, ' ');
}

/** Words, characters and reading time of a text. */
export interface TextStats {
  words: number;
  characters: number;
  /** Minutes; 0 means under one minute. */
  minutes: number;
}

export function textStats(text: string): TextStats {
  const words = text.split(/\s+/).filter((piece) => /[\p{L}\p{N}]/u.test(piece)).length;
  const characters = [...text.replace(/\s+/g, '')].length;
  return { words, characters, minutes: words < 200 ? 0 : Math.ceil(words / 200) };
}

/** The frontmatter block of a file text, or null. */
export function frontmatterBlock(raw: string): string | null {
  const text = raw.replace(/^\uFEFF/, '');
  if (!/^---\r?\n/.test(text)) return null;
  const lines = text.split('\n');
  const close = lines.findIndex((line, i) => i > 0 && line.replace(/\r$/, '') === '---');
  if (close < 0) return null;
  return lines.slice(0, close + 1).join('\n');
}

/** Normalises a tag as typed: trimmed, lower case; null when empty. */
export function normalizeTag(text: string): string | null {
  const tag = text.trim().toLowerCase();
  return tag === '' ? null : tag;
}

/** The vault-relative folder of a note as breadcrumb segments; empty for the vault root. */
export function folderSegments(vault: string | null, path: string): string[] {
  if (!vault) return [];
  const norm = (p: string) => p.replace(/\\/g, '/').replace(/\/+$/, '');
  const root = norm(vault);
  const note = norm(path);
  if (!note.startsWith(`${root}/`)) return [];
  const parts = note.slice(root.length + 1).split('/');
  parts.pop();
  return parts;
}

/** A path made vault-relative with "/" separators. */
export function vaultRelative(vault: string, path: string): string {
  const norm = (p: string) => p.replace(/\\/g, '/').replace(/\/+$/, '');
  const root = norm(vault);
  const note = norm(path);
  return note.startsWith(`${root}/`) ? note.slice(root.length + 1) : note;
}
