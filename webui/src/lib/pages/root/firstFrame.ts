// Colours and type the first frame needs, written before the window is shown.
import type { AppConfig } from '$lib/records';
import { resolveTheme } from '$lib/stores';
import { accentColorFor, applyAccent, applyTheme, isDarkTheme } from '$lib/theme/appearance';
import {
  FONT_CHOICES,
  FontStackUse,
  applyContentWidth,
  applyFontFamily,
  applyLineHeight,
} from '$lib/theme/fonts';
import { applyEditorFontSize } from './fontSize';

function prefersDark(): boolean {
  return typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-color-scheme: dark)').matches
    : false;
}

/** The theme in force at start: "system" follows the system's scheme. */
export function effectiveTheme(config: AppConfig): string {
  return resolveTheme(config.theme || 'system', config, prefersDark());
}

/** The theme's class and attribute only; a custom theme waits for the layout. */
export function applyFirstFrameTheme(config: AppConfig): void {
  const id = effectiveTheme(config);
  if (!id.startsWith('custom-')) applyTheme(id);
}

/** Font size, line height, content width and family from the settings. */
export function applyEditorSettings(config: AppConfig): void {
  if (config.font_size) applyEditorFontSize(config.font_size);
  if (config.line_height) applyLineHeight(config.line_height);
  if (config.content_width) applyContentWidth(config.content_width);
  if (config.font_family && FONT_CHOICES.some((c) => c.value === config.font_family)) {
    applyFontFamily(config.font_family, FontStackUse.StartUp);
  }
}

/** The accent for the theme's darkness. */
export function applyAccentSetting(config: AppConfig): void {
  if (!config.accent_color) return;
  const dark = isDarkTheme(effectiveTheme(config), config.custom_themes ?? []);
  const color = accentColorFor(config.accent_color, dark);
  if (color) applyAccent(color, dark);
}
