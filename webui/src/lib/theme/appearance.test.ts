import { beforeEach, describe, expect, it } from 'vitest';
import type { CustomTheme } from '$lib/records';
import { DARK_THEMES } from '$lib/stores';
import {
  ACCENT_PRESETS,
  CUSTOM_THEME_PROPERTIES,
  THEME_CATALOGUE,
  accentColorFor,
  applyAccent,
  applyTheme,
  isCssColor,
  isDarkTheme,
} from './appearance';
import { NAMED_PALETTES, paletteCss, paletteProperties } from './palettes';

const customDark: CustomTheme = {
  id: 'custom-1700000000000',
  name: 'Night',
  is_dark: true,
  colors: {
    bg_primary: '#101010',
    bg_secondary: '#121212',
    bg_tertiary: '#141414',
    bg_hover: '#161616',
    bg_active: '#181818',
    bg_editor: '#0f0f0f',
    text_primary: '#eeeeee',
    text_secondary: '#aaaaaa',
    border_color: '#333333',
  },
};
const customLight: CustomTheme = { ...customDark, id: 'custom-1', is_dark: false };

const root = document.documentElement;

beforeEach(() => {
  root.removeAttribute('style');
  root.removeAttribute('data-theme');
  root.className = '';
});

describe('theme catalogue', () => {
  it('lists system, light and dark first, then 41 palettes by label', () => {
    expect(THEME_CATALOGUE.slice(0, 3).map((t) => t.id)).toEqual(['system', 'light', 'dark']);
    const rest = THEME_CATALOGUE.slice(3).map((t) => t.label);
    expect(rest).toHaveLength(41);
    expect(rest).toEqual([...rest].sort((a, b) => a.localeCompare(b)));
  });

  it('marks as dark exactly the ids of the dark-theme list', () => {
    const dark = THEME_CATALOGUE.filter((t) => t.dark).map((t) => t.id);
    expect(new Set(dark)).toEqual(new Set(DARK_THEMES));
    expect(DARK_THEMES).toHaveLength(32);
  });
});

describe('isDarkTheme', () => {
  it.each(THEME_CATALOGUE.map((t) => [t.id, t.dark] as const))('%s -> %s', (id, dark) => {
    expect(isDarkTheme(id, [])).toBe(dark);
  });

  it.each([
    [customDark.id, true],
    [customLight.id, false],
    ['custom-404', false],
    ['unknown', false],
  ])('custom or unknown %s -> %s', (id, dark) => {
    expect(isDarkTheme(id, [customDark, customLight])).toBe(dark);
  });
});

describe('accentColorFor', () => {
  const rows = Object.entries(ACCENT_PRESETS).flatMap(([name, values]) => [
    [name, false, values.light] as const,
    [name, true, values.dark] as const,
  ]);

  it.each(rows)('%s on a dark theme %s -> %s', (name, dark, expected) => {
    expect(accentColorFor(name, dark)).toBe(expected);
  });

  it.each(THEME_CATALOGUE.map((t) => [t.id, t.dark] as const))(
    'Gold on %s follows its darkness',
    (id, dark) => {
      expect(accentColorFor('Gold', isDarkTheme(id))).toBe(dark ? '#fabd2f' : '#b8860b');
    },
  );

  it.each([
    ['#00aa88', true, '#00aa88'],
    ['#00aa88', false, '#00aa88'],
    ['Chartreuse', false, undefined],
    ['', true, undefined],
    [null, true, undefined],
    ['#00aa88;background:url(x)', false, undefined],
  ])('%o (dark %s) -> %o', (setting, dark, expected) => {
    expect(accentColorFor(setting, dark)).toBe(expected);
  });
});

describe('applyTheme', () => {
  it.each([
    ['nord', 'nord', true],
    ['sepia', 'sepia', false],
    ['light', null, false],
    ['dark', null, true],
    ['unknown-theme', null, false],
    ['custom-999', null, false],
  ])('%s -> data-theme %o, dark %s', (id, dataTheme, dark) => {
    applyTheme(id, [customDark]);
    expect(root.getAttribute('data-theme')).toBe(dataTheme);
    expect(root.classList.contains('dark')).toBe(dark);
  });

  it('switching from a custom theme to a palette removes all eleven properties', () => {
    applyTheme(customDark.id, [customDark]);
    expect(root.style.getPropertyValue('--bg-editor')).toBe('#0f0f0f');
    expect(root.style.getPropertyValue('--text-tertiary')).toBe('#aaaaaa');
    expect(root.style.getPropertyValue('--border-light')).toBe('#333333');
    expect(root.classList.contains('dark')).toBe(true);
    applyTheme('dracula', [customDark]);
    for (const property of CUSTOM_THEME_PROPERTIES) {
      expect(root.style.getPropertyValue(property)).toBe('');
    }
    expect(root.getAttribute('data-theme')).toBe('dracula');
    applyTheme(customLight.id, [customLight]);
    expect(root.getAttribute('data-theme')).toBeNull();
    expect(root.classList.contains('dark')).toBe(false);
  });

  it('keeps the accent across theme changes', () => {
    applyAccent('#00aa88', false);
    applyTheme('gruvbox');
    expect(root.style.getPropertyValue('--accent')).toBe('#00aa88');
    expect(root.style.getPropertyValue('--accent-light')).toBe(
      'color-mix(in srgb, #00aa88 8%, transparent)',
    );
  });

  it('never writes a custom colour that is not a colour', () => {
    const hostile: CustomTheme = {
      ...customDark,
      colors: { ...customDark.colors, bg_primary: 'red; background: url(http://x)' },
    };
    applyTheme(hostile.id, [hostile]);
    expect(root.style.getPropertyValue('--bg-primary')).toBe('');
    expect(root.style.getPropertyValue('--bg-secondary')).toBe('#121212');
  });

  it('refuses an accent that is not a colour', () => {
    applyAccent('url(http://x)', true);
    expect(root.style.getPropertyValue('--accent')).toBe('');
  });
});

describe('isCssColor', () => {
  it.each([
    ['#fff', true],
    ['#ffffff', true],
    ['#ffffff80', true],
    ['rgb(1, 2, 3)', true],
    ['hsl(120 50% 50% / 0.5)', true],
    ['', false],
    ['red', false],
    ['#ggg', false],
    ['rgb(1,2,3); color: red', false],
    ['var(--accent)', false],
  ])('%s -> %s', (value, expected) => {
    expect(isCssColor(value)).toBe(expected);
  });
});

describe('named palettes', () => {
  it.each(NAMED_PALETTES.map((p) => [p.id, p] as const))(
    '%s follows the palette rules',
    (id, p) => {
      const props = paletteProperties(id)!;
      expect(props['--bg-primary']).toBe(p.bgPrimary);
      expect(props['--bg-secondary']).toBe(p.bgSecondary);
      expect(props['--text-primary']).toBe(p.textPrimary);
      expect(props['--accent']).toBe(p.accent);
      expect(props['--bg-editor']).toBe(p.bgPrimary);
      expect(props['--text-accent']).toBe(id === 'cyberpunk' ? '#00d9ff' : p.accent);
      expect(props['--accent-light']).toMatch(/^#[0-9a-f]{8}$/);
      for (const value of Object.values(props)) expect(value).not.toMatch(/undefined|NaN/);
      if (!p.dark) expect(props['--shadow-lg']).toBe('0 8px 24px #0000001f');
    },
  );

  it.each([
    ['solarized-light', '1a'],
    ['github-dark', '1a'],
    ['solarized-dark', '26'],
    ['nebula', '24'],
    ['nord', '1f'],
    ['sepia', '14'],
  ])('%s tints its accent with alpha %s', (id, alpha) => {
    expect(paletteProperties(id)!['--accent-light'].slice(-2)).toBe(alpha);
  });

  it.each([
    ['black', '0 8px 24px #000c'],
    ['matrix', '0 8px 24px #000000b3'],
    ['jade', '0 8px 24px #0009'],
    ['nord', '0 8px 24px #00000080'],
  ])('%s uses its shadow set', (id, lg) => {
    expect(paletteProperties(id)!['--shadow-lg']).toBe(lg);
  });

  it('writes one rule per palette', () => {
    expect(paletteCss().match(/:root\[data-theme='/g)).toHaveLength(41);
  });
});
