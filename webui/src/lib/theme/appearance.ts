// Putting themes, accents and editor type settings on the document element.
import type { CustomTheme, CustomThemeColors } from '$lib/records';
import { DARK_THEMES } from '$lib/stores';
import {
  expandHex,
  NAMED_PALETTES,
  NAMED_PALETTE_IDS,
  onAccentColor,
  type ThemeEntry,
} from './palettes';

/** The properties a custom theme writes inline, removed again on every theme change. */
export const CUSTOM_THEME_PROPERTIES = [
  '--bg-primary',
  '--bg-secondary',
  '--bg-tertiary',
  '--bg-hover',
  '--bg-active',
  '--bg-editor',
  '--text-primary',
  '--text-secondary',
  '--border-color',
  '--border-light',
  '--text-tertiary',
] as const;

const COLOR_TO_PROPERTIES: ReadonlyArray<[keyof CustomThemeColors, readonly string[]]> = [
  ['bg_primary', ['--bg-primary']],
  ['bg_secondary', ['--bg-secondary']],
  ['bg_tertiary', ['--bg-tertiary']],
  ['bg_editor', ['--bg-editor']],
  ['bg_hover', ['--bg-hover']],
  ['bg_active', ['--bg-active']],
  ['text_primary', ['--text-primary']],
  ['text_secondary', ['--text-secondary', '--text-tertiary']],
  ['border_color', ['--border-color', '--border-light']],
];

/** Base colours of a new custom theme, picked by the darkness of the current theme. */
export const CUSTOM_THEME_BASES: Readonly<Record<'dark' | 'light', CustomThemeColors>> = {
  dark: {
    bg_primary: '#1a1b26',
    bg_secondary: '#1f2029',
    bg_tertiary: '#2a2b3d',
    bg_hover: '#2f3145',
    bg_active: '#373a52',
    bg_editor: '#1a1b26',
    text_primary: '#c8cde4',
    text_secondary: '#6b7094',
    border_color: '#2f3145',
  },
  light: {
    bg_primary: '#ffffff',
    bg_secondary: '#f8f9fa',
    bg_tertiary: '#f0f2f5',
    bg_hover: '#e8eaed',
    bg_active: '#dde1e7',
    bg_editor: '#ffffff',
    text_primary: '#1a1a2e',
    text_secondary: '#6b7280',
    border_color: '#e2e5ea',
  },
};

/** The theme catalogue: system, light and dark first, then by English label. */
export const THEME_CATALOGUE: readonly ThemeEntry[] = [
  {
    id: 'system',
    label: 'System',
    dark: false,
    bgPrimary: '#ffffff',
    bgSecondary: '#1a1b26',
    textPrimary: '#1a1a2e',
    accent: '#5b6abf',
  },
  {
    id: 'light',
    label: 'Light',
    dark: false,
    bgPrimary: '#fff',
    bgSecondary: '#f8f9fa',
    textPrimary: '#1a1a2e',
    accent: '#5b6abf',
  },
  {
    id: 'dark',
    label: 'Dark',
    dark: true,
    bgPrimary: '#1a1b26',
    bgSecondary: '#1f2029',
    textPrimary: '#cdd6f4',
    accent: '#89b4fa',
  },
  ...[...NAMED_PALETTES].sort((a, b) => a.label.localeCompare(b.label)),
];

/** Accent presets: one value for light themes, one for dark ones. */
export const ACCENT_PRESETS: Readonly<Record<string, { light: string; dark: string }>> = {
  Indigo: { light: '#5b6abf', dark: '#7b9bd4' },
  Rose: { light: '#e11d48', dark: '#d4768a' },
  Emerald: { light: '#059669', dark: '#5bab8a' },
  Amber: { light: '#d97706', dark: '#c9a04e' },
  Purple: { light: '#7c3aed', dark: '#9a82c4' },
  Cyan: { light: '#0891b2', dark: '#5ba8b5' },
  Orange: { light: '#ea580c', dark: '#c98560' },
  Teal: { light: '#0d9488', dark: '#5fada5' },
  Sakura: { light: '#d4547a', dark: '#f4a0b5' },
  Gold: { light: '#b8860b', dark: '#fabd2f' },
  Lavender: { light: '#9d5cdb', dark: '#c084fc' },
  Sky: { light: '#0284c7', dark: '#38bdf8' },
  Coral: { light: '#e85d4a', dark: '#ff8a7a' },
};

/** The first colour the custom accent input offers. */
export const DEFAULT_CUSTOM_ACCENT = '#5b6abf';

/** Whether a theme id (built-in or custom) is dark. */
export function isDarkTheme(id: string, customThemes: readonly CustomTheme[] = []): boolean {
  if (DARK_THEMES.includes(id)) return true;
  return customThemes.some((custom) => custom.id === id && custom.is_dark);
}

/** The accent colour of a setting for a light or dark theme; undefined leaves the palette's. */
export function accentColorFor(
  setting: string | null | undefined,
  dark: boolean,
): string | undefined {
  if (!setting) return undefined;
  if (setting.startsWith('#')) return isCssColor(setting) ? setting : undefined;
  const preset = ACCENT_PRESETS[setting];
  if (!preset) return undefined;
  return dark ? preset.dark : preset.light;
}

const HEX_COLOR = /^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const FUNCTION_COLOR = /^(?:rgb|rgba|hsl|hsla)\(\s*[0-9.,%\s/+-]+\)$/i;

/**
 * Whether a text is a plain colour value (hex, rgb or hsl). Custom theme colours come from a
 * file the user may import, so nothing else is ever written into a style property.
 */
export function isCssColor(value: unknown): value is string {
  if (typeof value !== 'string') return false;
  const text = value.trim();
  return HEX_COLOR.test(text) || FUNCTION_COLOR.test(text);
}

function prefersDark(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-color-scheme: dark)').matches
    : false;
}

/** Puts a theme on the document element: a named palette, a custom theme or a default. */
export function applyTheme(
  id: string,
  customThemes: readonly CustomTheme[] = [],
  root: HTMLElement = document.documentElement,
): void {
  root.classList.remove('dark');
  root.removeAttribute('data-theme');
  for (const property of CUSTOM_THEME_PROPERTIES) root.style.removeProperty(property);
  if (id.startsWith('custom-')) {
    const custom = customThemes.find((candidate) => candidate.id === id);
    if (custom) applyCustomColors(custom.colors, custom.is_dark, root);
    return;
  }
  if (NAMED_PALETTE_IDS.has(id)) {
    root.setAttribute('data-theme', id);
    if (DARK_THEMES.includes(id)) root.classList.add('dark');
    return;
  }
  if (id === 'dark' || (id === 'system' && prefersDark())) root.classList.add('dark');
}

/** Writes a custom theme's colours inline (also the theme editor's preview). */
export function applyCustomColors(
  colors: CustomThemeColors,
  dark: boolean,
  root: HTMLElement = document.documentElement,
): void {
  for (const [color, properties] of COLOR_TO_PROPERTIES) {
    const value = colors[color];
    for (const property of properties) {
      if (isCssColor(value)) root.style.setProperty(property, value.trim());
      else root.style.removeProperty(property);
    }
  }
  root.classList.toggle('dark', dark);
}

/** Colours the accent properties inline; they outlive theme changes. */
export function applyAccent(
  color: string,
  dark: boolean,
  root: HTMLElement = document.documentElement,
): void {
  if (!isCssColor(color)) return;
  root.style.setProperty('--accent', color);
  root.style.setProperty('--text-accent', color);
  root.style.setProperty('--accent-hover', color);
  root.style.setProperty(
    '--accent-light',
    `color-mix(in srgb, ${color} ${dark ? '10%' : '8%'}, transparent)`,
  );
  // Labels on the accent take whichever of white and a near-black reads; a colour that is no
  // hex value keeps the theme's own choice.
  if (expandHex(color.trim()))
    root.style.setProperty('--on-accent', onAccentColor(color.trim(), ON_ACCENT_DARK));
  else root.style.removeProperty('--on-accent');
}

/** The dark label colour on pale custom accents: the default dark theme's background. */
export const ON_ACCENT_DARK = '#1a1b26';
