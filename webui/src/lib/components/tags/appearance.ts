// How tags and notebooks look: the built-in icon catalogue, the colour palette, the stored
// icon values ("builtin:" + id + colour, or an image path) and the tag-style map.
import type { TagStyle } from '$lib/records';

/** One built-in icon; `label` is English and shown through `uiLabel`. */
export interface BuiltinIcon {
  id: string;
  label: string;
}

/** The 44 built-in icons in picker order; the first 8 form the short list. */
export const BUILTIN_ICONS: readonly BuiltinIcon[] = [
  ['book', 'Book'],
  ['folder', 'Folder'],
  ['briefcase', 'Work'],
  ['home', 'Home'],
  ['star', 'Star'],
  ['heart', 'Heart'],
  ['lightbulb', 'Ideas'],
  ['code', 'Code'],
  ['flask', 'Research'],
  ['graduation', 'Study'],
  ['calendar', 'Calendar'],
  ['tasks', 'Tasks'],
  ['archive', 'Archive'],
  ['globe', 'Globe'],
  ['plane', 'Travel'],
  ['palette', 'Creative'],
  ['music', 'Music'],
  ['camera', 'Photos'],
  ['film', 'Film'],
  ['gamepad', 'Games'],
  ['cart', 'Shopping'],
  ['money', 'Finance'],
  ['health', 'Health'],
  ['food', 'Food'],
  ['coffee', 'Coffee'],
  ['leaf', 'Nature'],
  ['users', 'People'],
  ['chat', 'Chat'],
  ['mail', 'Mail'],
  ['lock', 'Private'],
  ['wrench', 'Tools'],
  ['pen', 'Writing'],
  ['tag', 'Tag'],
  ['clock', 'Clock'],
  ['bell', 'Reminders'],
  ['pin', 'Location'],
  ['gift', 'Gifts'],
  ['trophy', 'Goals'],
  ['rocket', 'Projects'],
  ['flag', 'Flag'],
  ['shield', 'Security'],
  ['gear', 'Settings'],
  ['search', 'Search'],
  ['zap', 'Energy'],
].map(([id, label]) => ({ id: id!, label: label! }));

/** How many icons a picker shows before "More icons". */
export const SHORT_ICON_COUNT = 8;

const ICON_IDS = new Set(BUILTIN_ICONS.map((icon) => icon.id));

/** Whether an id names a built-in icon. */
export function isBuiltinIconId(id: string): boolean {
  return ICON_IDS.has(id);
}

/** The swatches of both pickers, in order. */
export const COLOR_PALETTE: readonly string[] = [
  '#e11d48',
  '#f97316',
  '#eab308',
  '#22c55e',
  '#14b8a6',
  '#3b82f6',
  '#8b5cf6',
  '#ec4899',
  '#64748b',
];

/** What the custom colour input shows when there is no colour it can show. */
export const DEFAULT_CUSTOM_COLOR = '#5b6abf';

export const BUILTIN_PREFIX = 'builtin:';

const COLOR_PATTERN = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/;

/** "#" and exactly 3 or 6 hexadecimal digits. */
export function isValidColor(value: unknown): value is string {
  return typeof value === 'string' && COLOR_PATTERN.test(value);
}

/** A colour as the colour input needs it: 6 digits, lower case; else the default. */
export function colorInputValue(color: string | null | undefined): string {
  if (!isValidColor(color)) return DEFAULT_CUSTOM_COLOR;
  const lower = color.toLowerCase();
  if (lower.length === 7) return lower;
  return '#' + [...lower.slice(1)].map((digit) => digit + digit).join('');
}

/** The stored text of a built-in choice: prefix, id (or nothing), valid colour in lower case. */
export function encodeIconValue(id: string | null, color: string | null): string {
  return BUILTIN_PREFIX + (id ?? '') + (isValidColor(color) ? color.toLowerCase() : '');
}

/** The catalogue id a value names ("builtin:<id>"), or null. */
export function builtinIdOf(value: string | null | undefined): string | null {
  if (typeof value !== 'string' || !value.startsWith(BUILTIN_PREFIX)) return null;
  const id = value.slice(BUILTIN_PREFIX.length);
  return ICON_IDS.has(id) ? id : null;
}

/** A notebook's built-in icon and colour. */
export interface DecodedNotebookIcon {
  icon: string | null;
  color: string | null;
}

/** Reads a notebook value; null for an image path or a value naming neither icon nor colour. */
export function decodeNotebookIcon(value: string | null | undefined): DecodedNotebookIcon | null {
  if (typeof value !== 'string' || !value.startsWith(BUILTIN_PREFIX)) return null;
  const hash = value.indexOf('#');
  const head = hash < 0 ? value : value.slice(0, hash);
  const tail = hash < 0 ? '' : value.slice(hash);
  const id = head.slice(BUILTIN_PREFIX.length);
  const color = isValidColor(tail) ? tail : null;
  if (id === '') return color === null ? null : { icon: null, color };
  if (!ICON_IDS.has(id)) return null;
  return { icon: id, color };
}

/** Whether a stored value is an imported image (anything without the built-in prefix). */
export function isImageIconValue(value: string | null | undefined): value is string {
  return typeof value === 'string' && value !== '' && !value.startsWith(BUILTIN_PREFIX);
}

/** The page URL of a vault file, served by the shell's asset scheme. */
export function vaultAssetUrl(vaultPath: string, relative: string): string {
  const full = vaultPath.replace(/[\\/]+$/, '') + '/' + relative;
  return 'asset://localhost/' + encodeURIComponent(full.replace(/\\/g, '/'));
}

/** The key spelling a tag's style is stored under, or null. */
export function tagStyleKey(styles: Record<string, TagStyle>, tag: string): string | null {
  const key = tag.trim();
  if (key === '') return null;
  if (Object.hasOwn(styles, key)) return key;
  const lower = key.toLowerCase();
  for (const candidate of Object.keys(styles)) {
    if (candidate.toLowerCase() === lower) return candidate;
  }
  return null;
}

/** A tag's style: the exact key first, then the first key equal ignoring case. */
export function lookupTagStyle(
  styles: Record<string, TagStyle>,
  tag: string,
): TagStyle | undefined {
  const key = tagStyleKey(styles, tag);
  return key === null ? undefined : styles[key];
}

/** The style's colour when it is a valid one. */
export function tagColor(style: TagStyle | undefined): string | null {
  return isValidColor(style?.color) ? style.color : null;
}

/** A copy of the map with the tag's style replaced (null removes it), keeping the old spelling. */
export function mergeTagStyle(
  styles: Record<string, TagStyle>,
  tag: string,
  style: TagStyle | null | undefined,
): Record<string, TagStyle> {
  const trimmed = tag.trim();
  const spelling = tagStyleKey(styles, trimmed) ?? trimmed;
  const lower = trimmed.toLowerCase();
  const next: Record<string, TagStyle> = {};
  for (const [key, value] of Object.entries(styles)) {
    if (key.toLowerCase() !== lower) next[key] = value;
  }
  if (style) next[spelling] = style;
  return next;
}

/** The `notebookIcons` key of a notebook: its relative path with "/" separators. */
export function notebookIconKey(relativePath: string): string {
  return relativePath.replace(/\\/g, '/');
}

/** The name an imported image is sent under: the prefix and the picked file's base name. */
export function importedIconName(prefix: string, filePath: string): string {
  const base = filePath.slice(Math.max(filePath.lastIndexOf('/'), filePath.lastIndexOf('\\')) + 1);
  return prefix + (base === '' ? 'icon.png' : base);
}

/** The extensions the image dialogs offer. */
export const IMAGE_EXTENSIONS: readonly string[] = [
  'png',
  'jpg',
  'jpeg',
  'gif',
  'svg',
  'webp',
  'ico',
];
