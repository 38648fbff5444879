import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { tick } from 'svelte';
import StartupSpinner, { RING_DELAY_MS } from './StartupSpinner.svelte';

const ring = (container: HTMLElement) => container.querySelector('.startup-spinner span');

describe('StartupSpinner', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('covers the window at once and turns its ring only once the start has taken a while', async () => {
    const { container } = render(StartupSpinner);
    // The cover is what the end-to-end tests wait to see gone.
    expect(container.querySelector('.startup-spinner[role="progressbar"]')).not.toBeNull();
    expect(ring(container)).toBeNull();
    vi.advanceTimersByTime(RING_DELAY_MS - 1);
    await tick();
    expect(ring(container)).toBeNull();
    vi.advanceTimersByTime(1);
    await tick();
    expect(ring(container)).not.toBeNull();
  });

  test('a start that ends first leaves no timer behind', () => {
    const { unmount } = render(StartupSpinner);
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
