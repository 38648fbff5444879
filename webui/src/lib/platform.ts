// Platform flags, read once when the interface loads: the core's platform script sets
// `window.__ORVELLE_PLATFORM__` before any page script; without it the user agent decides.
import type { PlatformGlobal } from '$lib/shell';

/** The three platform flags. */
export type PlatformFlags = PlatformGlobal;

/** Works the flags out from the injected object, else from the user-agent text. */
export function detectPlatform(
  injected: Partial<PlatformGlobal> | undefined,
  userAgent: string,
): PlatformFlags {
  if (injected && typeof injected === 'object') {
    return {
      mobile: injected.mobile === true,
      android: injected.android === true,
      ios: injected.ios === true,
    };
  }
  const android = /android/i.test(userAgent);
  const ios = /iphone|ipad|ipod/i.test(userAgent);
  return { mobile: android || ios, android, ios };
}

/** Whether the web view's platform string names macOS (shortcut hints use "⌘"). */
export function detectMac(platform: string): boolean {
  return platform.startsWith('Mac');
}

const hasWindow = typeof window !== 'undefined';
const flags = detectPlatform(
  hasWindow ? window.__ORVELLE_PLATFORM__ : undefined,
  typeof navigator !== 'undefined' ? navigator.userAgent : '',
);

/** Mobile behaviour (phones and tablets). */
export const mobile = flags.mobile;
/** Android host handling of folders and files. */
export const android = flags.android;
/** iOS host handling of folders and files. */
export const ios = flags.ios;
/** macOS key names in shortcut labels and the macOS default of `replace-in-note`. */
export const isMac = detectMac(typeof navigator !== 'undefined' ? navigator.platform : '');
