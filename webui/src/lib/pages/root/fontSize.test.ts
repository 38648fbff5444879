import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig } from '$lib/records';
import { appConfig } from '$lib/stores';
import { installFakeHost } from '$lib/testing/fakeHost';
import { fontKeyStep, installFontSizeControls, wheelDecision } from './fontSize';

describe('font size keys and wheel', () => {
  it.each([
    [{ ctrlKey: true, key: '=' }, 1],
    [{ ctrlKey: true, key: '+' }, 1],
    [{ metaKey: true, key: '-' }, -1],
    [{ ctrlKey: true, key: '0' }, 'preferred'],
    [{ ctrlKey: true, shiftKey: true, key: '+' }, null],
    [{ ctrlKey: true, altKey: true, key: '=' }, null],
    [{ key: '=' }, null],
  ])('%j steps %s', (event, step) => {
    expect(
      fontKeyStep({ ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...event }),
    ).toBe(step);
  });

  it.each([
    [{ ctrlKey: false, metaKey: false, deltaY: -1 }, true, 'ignore'],
    [{ ctrlKey: true, metaKey: false, deltaY: -1 }, true, 'increase'],
    [{ ctrlKey: false, metaKey: true, deltaY: 3 }, true, 'decrease'],
    [{ ctrlKey: true, metaKey: false, deltaY: -1 }, false, 'block'],
  ])('wheel %j with scrolling %s is %s', (event, on, decision) => {
    expect(wheelDecision(event, on)).toBe(decision);
  });

  describe('installed', () => {
    let host: ReturnType<typeof installFakeHost>;
    let remove: () => void;
    beforeEach(() => {
      vi.useFakeTimers();
      host = installFakeHost();
      appConfig.set({
        font_size: 31,
        preferred_font_size: null,
        scroll_to_change_font_size: true,
      } as AppConfig);
      remove = installFontSizeControls();
    });
    afterEach(() => {
      remove();
      vi.useRealTimers();
      host.uninstall();
    });
    const key = (k: string) =>
      window.dispatchEvent(new KeyboardEvent('keydown', { key: k, ctrlKey: true }));

    it('stops at 32 and saves the last size once after the quiet time', async () => {
      key('=');
      key('=');
      key('=');
      expect(get(appConfig)?.font_size).toBe(32);
      expect(document.documentElement.style.getPropertyValue('--editor-font-size')).toBe('32px');
      await vi.advanceTimersByTimeAsync(149);
      expect(host.posted).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(host.posted).toEqual([{ cmd: 'set_font_size', args: { size: 32, preferred: false } }]);
    });

    it('returns to 14 without a preferred size', () => {
      key('0');
      expect(get(appConfig)?.font_size).toBe(14);
    });

    it('keeps the web view from zooming on a blocked wheel', () => {
      appConfig.update((c) => ({ ...c!, scroll_to_change_font_size: false }));
      const event = new WheelEvent('wheel', { deltaY: -1, cancelable: true });
      // The test DOM's wheel events carry no modifier keys of their own.
      Object.defineProperty(event, 'ctrlKey', { value: true });
      window.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
      expect(get(appConfig)?.font_size).toBe(31);
    });
  });
});
