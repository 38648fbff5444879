// The named colour palettes. Each palette is given by its main colours; the remaining
// properties are derived from them the same way for every palette, so the build writes the
// style sheet from this one table (see paletteCss). Self-contained: the build config imports it.

/** The properties a named palette sets, in the order they are written. */
export const PALETTE_PROPERTIES = [
  '--bg-primary',
  '--bg-secondary',
  '--bg-tertiary',
  '--bg-hover',
  '--bg-active',
  '--bg-editor',
  '--text-primary',
  '--text-secondary',
  '--text-tertiary',
  '--text-accent',
  '--border-color',
  '--border-light',
  '--accent',
  '--accent-hover',
  '--accent-light',
  '--on-accent',
  '--danger',
  '--danger-hover',
  '--success',
  '--warning',
  '--shadow-sm',
  '--shadow-md',
  '--shadow-lg',
] as const;

/** One palette property. */
export type PaletteProperty = (typeof PALETTE_PROPERTIES)[number];

/** A theme of the catalogue with its main colours. */
export interface ThemeEntry {
  id: string;
  label: string;
  dark: boolean;
  bgPrimary: string;
  bgSecondary: string;
  textPrimary: string;
  accent: string;
}

interface PaletteSource extends ThemeEntry {
  textAccent?: string;
  accentAlpha?: number;
  shadows?: ShadowSet;
}

type ShadowSet = readonly [string, string, string];

const LIGHT_SHADOWS: ShadowSet = [
  '0 1px 2px #0000000d',
  '0 4px 12px #00000014',
  '0 8px 24px #0000001f',
];
const DEFAULT_DARK_SHADOWS: ShadowSet = [
  '0 1px 2px #0003',
  '0 4px 12px #0000004d',
  '0 8px 24px #0006',
];
const DARK_SHADOWS: ShadowSet = ['0 1px 2px #0000004d', '0 4px 12px #0006', '0 8px 24px #00000080'];
const DEEP_SHADOWS: ShadowSet = ['0 1px 2px #0006', '0 4px 12px #00000080', '0 8px 24px #0009'];
const CRT_SHADOWS: ShadowSet = ['0 1px 2px #00000080', '0 4px 12px #0009', '0 8px 24px #000000b3'];
const BLACK_SHADOWS: ShadowSet = ['0 1px 2px #0009', '0 4px 12px #000000b3', '0 8px 24px #000c'];

const DEEP = new Set([
  'ember',
  'midnight-tide',
  'moonlit',
  'synthwave',
  'dark-coffee',
  'crimson',
  'material-dark',
  'deep-ocean',
  'graphite',
  'nebula',
  'wine',
  'jade',
]);
const CRT = new Set(['cyberpunk', 'matrix', 'amber-crt']);

const ACCENT_ALPHA: Record<string, number> = {
  'solarized-light': 0x1a,
  'github-dark': 0x1a,
  'solarized-dark': 0x26,
  nebula: 0x24,
};

type Row = [
  id: string,
  label: string,
  dark: boolean,
  bg1: string,
  bg2: string,
  text: string,
  accent: string,
];

// The 41 named palettes (the default "light" and "dark" need no attribute).
const ROWS: readonly Row[] = [
  ['amber-crt', 'Amber CRT', true, '#180f00', '#120b00', '#ffcf70', '#ffb000'],
  ['black', 'Black', true, '#000', '#0a0a0a', '#f0f0f0', '#fff'],
  ['blueberry', 'Blueberry', true, '#1a1a2e', '#16213e', '#e2e8f8', '#7b9cff'],
  ['catppuccin', 'Catppuccin', true, '#1e1e2e', '#181825', '#cdd6f4', '#89b4fa'],
  ['cherry-blossom', 'Cherry Blossom', true, '#1a0e12', '#221218', '#f0d6df', '#f4a0b5'],
  ['cloud', 'Cloud', false, '#f0f8ff', '#e4f2fc', '#1a3050', '#2879c8'],
  ['cotton-candy', 'Cotton Candy', false, '#fff0f8', '#ffe8f4', '#3d1a30', '#e85fa0'],
  ['crimson', 'Crimson', true, '#1a0808', '#220a0a', '#f5e0e0', '#e83535'],
  ['cyberpunk', 'Cyberpunk', true, '#0a0e17', '#060911', '#e0e8ff', '#ff0080'],
  ['dark-coffee', 'Dark Coffee', true, '#1a1008', '#211408', '#f5e6d0', '#c8894d'],
  ['deep-ocean', 'Deep Ocean', true, '#081821', '#05121a', '#cfeef5', '#35c4d4'],
  ['dracula', 'Dracula', true, '#282a36', '#21222c', '#f8f8f2', '#bd93f9'],
  ['ember', 'Ember', true, '#0f0a06', '#1a1008', '#f5e6d0', '#ff8c42'],
  ['everforest', 'Everforest', true, '#2d353b', '#272e33', '#d3c6aa', '#83c092'],
  ['forest-green', 'Forest Green', true, '#1a2318', '#1f2b1c', '#d8e8d0', '#6dbf67'],
  ['github-dark', 'GitHub Dark', true, '#0d1117', '#161b22', '#e6edf3', '#58a6ff'],
  ['github-light', 'GitHub Light', false, '#fff', '#f6f8fa', '#1f2328', '#0969da'],
  ['graphite', 'Graphite', true, '#17181a', '#121315', '#d6d9dd', '#7f9cb3'],
  ['gruvbox', 'Gruvbox', true, '#282828', '#1d2021', '#ebdbb2', '#fabd2f'],
  ['horizon', 'Horizon', true, '#1c1e26', '#16181f', '#d5d8da', '#e9547f'],
  ['jade', 'Jade', true, '#0b1a15', '#071410', '#d4f0e3', '#2bbd8e'],
  ['lavender', 'Lavender', false, '#f6f3fc', '#ece6f7', '#2e2540', '#7c5cc4'],
  ['light-coffee', 'Light Coffee', false, '#fdf8f3', '#f5ede0', '#2c1f0e', '#8b5e3c'],
  ['material-dark', 'Material Dark', true, '#212121', '#1b1b1b', '#eff', '#80cbc4'],
  ['material-light', 'Material Light', false, '#fafafa', '#f5f5f5', '#212121', '#00897b'],
  ['matrix', 'Matrix', true, '#0a0f0a', '#060a06', '#b8f5b8', '#0f6'],
  ['midnight-tide', 'Midnight Tide', true, '#020122', '#050a38', '#e2eeff', '#2dd4bf'],
  ['monokai', 'Monokai', true, '#272822', '#1e1f1c', '#f8f8f2', '#a6e22e'],
  ['moonlit', 'Moonlit', true, '#0a0d12', '#0f1520', '#dde8f5', '#b0cceb'],
  ['nebula', 'Nebula', true, '#14102a', '#0f0c21', '#e4ddf5', '#b388ff'],
  ['nord', 'Nord', true, '#2e3440', '#3b4252', '#eceff4', '#81a1c1'],
  ['one-dark', 'One Dark', true, '#282c34', '#21252b', '#abb2bf', '#61afef'],
  ['peach', 'Peach', false, '#fff8f4', '#ffeee4', '#3d1a0a', '#e8704a'],
  ['rose-pine', 'Rosé Pine', true, '#191724', '#1f1d2e', '#e0def4', '#c4a7e7'],
  ['sandstone', 'Sandstone', false, '#faf3e8', '#f1e6d3', '#3a2c1c', '#c76b3f'],
  ['sepia', 'Sepia', false, '#f4ecd8', '#ebe0c7', '#433422', '#9a6a3a'],
  ['solarized-dark', 'Solarized Dark', true, '#002b36', '#073642', '#839496', '#268bd2'],
  ['solarized-light', 'Solarized Light', false, '#fdf6e3', '#eee8d5', '#657b83', '#268bd2'],
  ['synthwave', 'Synthwave', true, '#0d0221', '#130332', '#f0e6ff', '#ff6ac1'],
  ['tokyo-night', 'Tokyo Night', true, '#1a1b26', '#16161e', '#c0caf5', '#7aa2f7'],
  ['wine', 'Wine', true, '#1c0f14', '#160b10', '#f0dde3', '#d98ca0'],
];

function shadowsFor(id: string, dark: boolean): ShadowSet {
  if (!dark) return LIGHT_SHADOWS;
  if (id === 'black') return BLACK_SHADOWS;
  if (CRT.has(id)) return CRT_SHADOWS;
  if (DEEP.has(id)) return DEEP_SHADOWS;
  return DARK_SHADOWS;
}

const SOURCES: readonly PaletteSource[] = ROWS.map(
  ([id, label, dark, bgPrimary, bgSecondary, textPrimary, accent]) => ({
    id,
    label,
    dark,
    bgPrimary,
    bgSecondary,
    textPrimary,
    accent,
    textAccent: id === 'cyberpunk' ? '#00d9ff' : undefined,
    accentAlpha: ACCENT_ALPHA[id] ?? (dark ? 0x1f : 0x14),
    shadows: shadowsFor(id, dark),
  }),
);

/** Every named palette with its main colours, in label order. */
export const NAMED_PALETTES: readonly ThemeEntry[] = SOURCES;

/** The ids that select a named palette through `data-theme`. */
export const NAMED_PALETTE_IDS: ReadonlySet<string> = new Set(SOURCES.map((p) => p.id));

/** Expands #rgb and #rrggbb to six lowercase digits; null when it is no such colour. */
export function expandHex(color: string): string | null {
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(color);
  if (short)
    return `#${short[1]}${short[1]}${short[2]}${short[2]}${short[3]}${short[3]}`.toLowerCase();
  return /^#[0-9a-f]{6}$/i.test(color) ? color.toLowerCase() : null;
}

function channels(color: string): [number, number, number] {
  const hex = expandHex(color) ?? '#000000';
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
}

/** `base` moved towards `other` by `amount` (0 to 1), as a #rrggbb colour. */
export function mixHex(base: string, other: string, amount: number): string {
  const a = channels(base);
  const b = channels(other);
  return `#${a
    .map((value, i) =>
      Math.round(value + (b[i]! - value) * amount)
        .toString(16)
        .padStart(2, '0'),
    )
    .join('')}`;
}

const STATUS_LIGHT = {
  danger: '#e55353',
  dangerHover: '#d43d3d',
  success: '#40c057',
  warning: '#fab005',
};
const STATUS_DARK = {
  danger: '#f38ba8',
  dangerHover: '#eba0ac',
  success: '#a6e3a1',
  warning: '#f9e2af',
};

/** Relative luminance of a #rgb or #rrggbb colour, as the contrast formula of WCAG takes it. */
export function luminance(color: string): number {
  const [r, g, b] = channels(color).map((value) => {
    const c = value / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  }) as [number, number, number];
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The contrast ratio of two colours, from 1 to 21. */
export function contrastRatio(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (light + 0.05) / (dark + 0.05);
}

/** The contrast ordinary text needs. */
export const TEXT_CONTRAST = 4.5;

/**
 * The text colour for labels drawn on the accent: white while it reads well enough, else the
 * theme's own dark background, else black. Pale accents of dark themes need the dark one.
 */
export function onAccentColor(accent: string, darkBackground?: string): string {
  for (const candidate of ['#ffffff', darkBackground, '#000000']) {
    if (candidate && expandHex(candidate) && contrastRatio(candidate, accent) >= TEXT_CONTRAST)
      return expandHex(candidate)!;
  }
  return contrastRatio('#ffffff', accent) >= contrastRatio('#000000', accent)
    ? '#ffffff'
    : '#000000';
}

/**
 * Muted text: half-way from the text to the background where that still reads at 4.5:1 on the
 * backgrounds it sits on, else as far towards the text as it must go (the text itself at worst).
 */
export function mutedTextColor(text: string, backgrounds: readonly string[]): string {
  for (let step = 50; step > 0; step -= 1) {
    const candidate = mixHex(text, backgrounds[0]!, step / 100);
    if (backgrounds.every((bg) => contrastRatio(candidate, bg) >= TEXT_CONTRAST)) return candidate;
  }
  return expandHex(text) ?? text;
}

/** The 23 properties of a named palette, derived from its main colours. */
export function paletteProperties(id: string): Record<PaletteProperty, string> | null {
  const source = SOURCES.find((p) => p.id === id);
  if (!source) return null;
  const { bgPrimary: bg, textPrimary: text, accent, dark } = source;
  const status = dark ? STATUS_DARK : STATUS_LIGHT;
  const shadows = source.shadows ?? (dark ? DEFAULT_DARK_SHADOWS : LIGHT_SHADOWS);
  const alpha = (source.accentAlpha ?? 0x14).toString(16).padStart(2, '0');
  const tertiary = mixHex(bg, text, dark ? 0.07 : 0.05);
  return {
    '--bg-primary': bg,
    '--bg-secondary': source.bgSecondary,
    '--bg-tertiary': tertiary,
    '--bg-hover': mixHex(bg, text, dark ? 0.1 : 0.07),
    '--bg-active': mixHex(bg, text, dark ? 0.15 : 0.11),
    '--bg-editor': bg,
    '--text-primary': text,
    '--text-secondary': mixHex(text, bg, 0.25),
    '--text-tertiary': mutedTextColor(text, [bg, source.bgSecondary, tertiary]),
    '--text-accent': source.textAccent ?? accent,
    '--border-color': mixHex(bg, text, dark ? 0.12 : 0.1),
    '--border-light': mixHex(bg, text, dark ? 0.07 : 0.05),
    '--accent': accent,
    '--accent-hover': mixHex(accent, '#000000', 0.1),
    '--accent-light': `${expandHex(accent) ?? accent}${alpha}`,
    '--on-accent': onAccentColor(accent, dark ? bg : undefined),
    '--danger': status.danger,
    '--danger-hover': status.dangerHover,
    '--success': status.success,
    '--warning': status.warning,
    '--shadow-sm': shadows[0],
    '--shadow-md': shadows[1],
    '--shadow-lg': shadows[2],
  };
}

/** The style sheet of every named palette, selected by the `data-theme` attribute. */
export function paletteCss(): string {
  return SOURCES.map((source) => {
    const properties = paletteProperties(source.id)!;
    const body = PALETTE_PROPERTIES.map((name) => `  ${name}: ${properties[name]};`).join('\n');
    return `:root[data-theme='${source.id}'] {\n${body}\n}\n`;
  }).join('\n');
}
