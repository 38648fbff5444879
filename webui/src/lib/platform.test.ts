import { describe, expect, it } from 'vitest';
import { detectMac, detectPlatform } from './platform';

describe('detectPlatform', () => {
  it.each([
    [
      { mobile: false, android: false, ios: false },
      'Mozilla/5.0 (Linux; Android 14)',
      false,
      false,
      false,
    ],
    [
      { mobile: true, android: true, ios: false },
      'Mozilla/5.0 (X11; Linux x86_64)',
      true,
      true,
      false,
    ],
    [undefined, 'Mozilla/5.0 (Linux; Android 14; Pixel)', true, true, false],
    [undefined, 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', true, false, true],
    [undefined, 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', false, false, false],
  ] as const)('%o with %s', (injected, userAgent, mobile, android, ios) => {
    expect(detectPlatform(injected, userAgent)).toEqual({ mobile, android, ios });
  });

  it('recognises macOS by the platform prefix', () => {
    expect(detectMac('MacIntel')).toBe(true);
    expect(detectMac('Linux x86_64')).toBe(false);
  });
});
