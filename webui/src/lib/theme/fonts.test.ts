import { beforeEach, describe, expect, it } from 'vitest';
import {
  FontStackUse,
  applyContentWidth,
  applyFontFamily,
  applyFontSize,
  applyLineHeight,
  fontStackFor,
} from './fonts';

const style = () => document.documentElement.style;

beforeEach(() => document.documentElement.removeAttribute('style'));

describe('font settings', () => {
  it.each([
    ['lora', FontStackUse.Settings, '"Lora", Georgia, serif'],
    [
      'system',
      FontStackUse.Settings,
      'system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif',
    ],
    [
      'system',
      FontStackUse.StartUp,
      '-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif',
    ],
    [
      null,
      FontStackUse.Settings,
      'system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif',
    ],
    ['ubuntu-mono', FontStackUse.StartUp, '"Ubuntu Mono", monospace'],
  ])('%o (%s) -> %s', (value, use, stack) => {
    expect(fontStackFor(value, use)).toBe(stack);
  });

  it('writes each property in its form', () => {
    applyFontFamily('mono');
    applyFontSize(16);
    applyLineHeight(1.8);
    applyContentWidth(760);
    expect(style().getPropertyValue('--editor-font-family')).toContain('JetBrains Mono');
    expect(style().getPropertyValue('--editor-font-size')).toBe('16px');
    expect(style().getPropertyValue('--editor-line-height')).toBe('1.8');
    expect(style().getPropertyValue('--editor-content-width')).toBe('760px');
    applyContentWidth(null);
    expect(style().getPropertyValue('--editor-content-width')).toBe('none');
  });
});
