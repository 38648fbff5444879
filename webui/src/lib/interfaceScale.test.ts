import { describe, expect, it, vi } from 'vitest';
import {
  androidScaleSteps,
  createInterfaceScale,
  defaultScale,
  deviceScaleLimit,
} from './interfaceScale';

describe('scale steps', () => {
  it('offers only 100% and 115% on a 360 px wide phone', () => {
    const limit = deviceScaleLimit(360);
    expect(limit).toBeCloseTo(1.241, 3);
    expect(androidScaleSteps(limit).map((s) => s.label)).toEqual(['100%', '115%']);
  });

  it('never limits below 1', () => {
    expect(deviceScaleLimit(200)).toBe(1);
  });

  it.each([
    [false, 1],
    [true, 1.15],
  ])('android %s defaults to %s', (isAndroid, expected) => {
    expect(defaultScale(isAndroid)).toBe(expected);
  });
});

describe('applying the scale on the desktop', () => {
  it('zooms the web view, also to a factor that is no step', async () => {
    const setZoom = vi.fn(() => Promise.resolve(null));
    const scale = createInterfaceScale({ android: false, setZoom, window });
    await scale.apply(1.1);
    expect(setZoom).toHaveBeenCalledWith(1.1);
    expect(scale.current).toBe(1.1);
  });

  it('logs a failed zoom and keeps the previous factor', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const scale = createInterfaceScale({
      android: false,
      setZoom: () => Promise.reject(new Error('no view')),
      window,
    });
    await scale.apply(2);
    expect(scale.current).toBe(1);
    expect(errors).toHaveBeenCalledWith('Failed to apply interface scale:', 'no view');
  });
});

describe('applying the scale on Android', () => {
  it('rewrites the viewport within the device limit', async () => {
    const meta = document.createElement('meta');
    meta.name = 'viewport';
    document.head.append(meta);
    const addEventListener = vi.fn();
    const fakeWindow = {
      document,
      screen: { width: 360, height: 800 },
      visualViewport: { width: 360, scale: 1 },
      addEventListener,
    } as unknown as Window;
    const setZoom = vi.fn();
    const scale = createInterfaceScale({ android: true, setZoom, window: fakeWindow });
    await scale.apply(1.4);
    const limit = 360 / 290;
    expect(meta.getAttribute('content')).toBe(
      `width=${Math.floor(360 / limit)}, initial-scale=${limit}, minimum-scale=${limit}, maximum-scale=${limit}, user-scalable=no, viewport-fit=cover`,
    );
    expect(setZoom).not.toHaveBeenCalled();
    await scale.apply(1);
    expect(addEventListener).toHaveBeenCalledTimes(1);
    meta.remove();
  });
});
