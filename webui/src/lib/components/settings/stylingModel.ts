// What the Styling tab works out without drawing anything: the order of the theme menu, the
// accent a setting stands for, the custom-theme working copies and the export file name.
import type { CustomTheme, CustomThemeColors } from '$lib/records';
import { ACCENT_PRESETS, CUSTOM_THEME_BASES, THEME_CATALOGUE } from '$lib/theme/appearance';
import { expandHex, type ThemeEntry } from '$lib/theme/palettes';

/** The themes that lead the menu, in this order; the rest follow by label. */
const LEADING_THEMES = ['system', 'light', 'dark'];

/** The built-in themes in menu order: the leading three, then by shown label in `locale`. */
export function themeMenuOrder(
  labelOf: (entry: ThemeEntry) => string,
  locale: string,
  entries: readonly ThemeEntry[] = THEME_CATALOGUE,
): ThemeEntry[] {
  const collator = new Intl.Collator(locale);
  const leading = LEADING_THEMES.map((id) => entries.find((entry) => entry.id === id)).filter(
    (entry): entry is ThemeEntry => entry !== undefined,
  );
  const rest = entries
    .filter((entry) => !LEADING_THEMES.includes(entry.id))
    .sort((a, b) => collator.compare(labelOf(a), labelOf(b)));
  return [...leading, ...rest];
}

/** The built-in theme with this id, if any. */
export function builtInTheme(id: string): ThemeEntry | undefined {
  return THEME_CATALOGUE.find((entry) => entry.id === id);
}

/** The accent a built-in theme brings along, as #rrggbb; none for "system" or unknown ids. */
export function builtInAccent(id: string): string | null {
  if (id === 'system') return null;
  const entry = builtInTheme(id);
  if (!entry) return null;
  return expandHex(entry.accent) ?? entry.accent;
}

/** The accent in use: one of the named accents, or a colour of the user's own. */
export type AccentChoice = { kind: 'named'; name: string } | { kind: 'custom'; color: string };

/** The accent shown before anything was chosen. */
export const DEFAULT_ACCENT: AccentChoice = { kind: 'named', name: 'Indigo' };

/** The named accents in their menu order. */
export const ACCENT_NAMES: readonly string[] = Object.keys(ACCENT_PRESETS);

/** The accent a stored setting names; null when it names none (the current one stays). */
export function readAccent(setting: string | null | undefined): AccentChoice | null {
  if (typeof setting !== 'string') return null;
  if (setting.startsWith('#')) {
    const color = expandHex(setting);
    return color ? { kind: 'custom', color } : null;
  }
  return ACCENT_NAMES.includes(setting) ? { kind: 'named', name: setting } : null;
}

/** The colour an accent paints on a light or dark theme. */
export function accentColor(choice: AccentChoice, dark: boolean): string {
  if (choice.kind === 'custom') return choice.color;
  const preset = ACCENT_PRESETS[choice.name] ?? ACCENT_PRESETS['Indigo']!;
  return dark ? preset.dark : preset.light;
}

/** Longest theme name the editor takes. */
export const MAX_THEME_NAME = 40;

/** A new working copy: an empty name and the starting colours of the current brightness. */
export function newWorkingTheme(dark: boolean, now: number = Date.now()): CustomTheme {
  return {
    id: `custom-${now}`,
    name: '',
    is_dark: dark,
    colors: { ...CUSTOM_THEME_BASES[dark ? 'dark' : 'light'] },
  };
}

/** A working copy of a stored theme, so edits never touch the stored one. */
export function workingCopy(theme: CustomTheme): CustomTheme {
  return { ...theme, colors: { ...theme.colors } };
}

/** Whether the editor edits a stored theme or makes a new one. */
export function editsStoredTheme(working: CustomTheme, stored: readonly CustomTheme[]): boolean {
  return working.id.startsWith('custom-') && stored.some((theme) => theme.id === working.id);
}

/** The themes after saving or importing `incoming`: same ids replaced in place, others appended. */
export function mergeThemes(
  list: readonly CustomTheme[],
  incoming: readonly CustomTheme[],
): CustomTheme[] {
  const merged = [...list];
  for (const theme of incoming) {
    const at = merged.findIndex((candidate) => candidate.id === theme.id);
    if (at >= 0) merged[at] = theme;
    else merged.push(theme);
  }
  return merged;
}

/** The file name an export proposes: ASCII letters and digits kept, lower-cased, ".json". */
export function exportFileName(name: string): string {
  return `${name.replace(/[^A-Za-z0-9]/gu, '-').toLowerCase()}.json`;
}

/** One colour well of the theme editor: its English label and the colour it sets. */
export interface ColorField {
  label: string;
  key: keyof CustomThemeColors;
}

/** The editor's background wells. */
export const BACKGROUND_FIELDS: readonly ColorField[] = [
  { label: 'Primary', key: 'bg_primary' },
  { label: 'Sidebar', key: 'bg_secondary' },
  { label: 'Cards', key: 'bg_tertiary' },
  { label: 'Editor', key: 'bg_editor' },
  { label: 'Hover', key: 'bg_hover' },
  { label: 'Active', key: 'bg_active' },
];

/** The editor's text and border wells. */
export const TEXT_FIELDS: readonly ColorField[] = [
  { label: 'Primary Text', key: 'text_primary' },
  { label: 'Secondary Text', key: 'text_secondary' },
  { label: 'Borders', key: 'border_color' },
];

/** A colour as a colour well takes it (#rrggbb); anything else shows black. */
export function wellValue(color: string): string {
  return expandHex(color) ?? '#000000';
}
