import { describe, expect, it, vi } from 'vitest';
import { LazyPart } from './lazyPart.svelte';

describe('LazyPart', () => {
  it('imports once, however often it is asked, and shows the component once it is there', async () => {
    const component = { name: 'pane' };
    const importer = vi.fn(() => Promise.resolve({ default: component }));
    const part = new LazyPart(importer);
    expect(part.component).toBeNull();
    const first = part.load();
    const second = part.load();
    expect(importer).toHaveBeenCalledTimes(1);
    await expect(first).resolves.toBe(component);
    await expect(second).resolves.toBe(component);
    expect(part.component).toBe(component);
    await part.load();
    expect(importer).toHaveBeenCalledTimes(1);
  });

  it('tries a failed import again on the next call', async () => {
    const component = { name: 'dialog' };
    const importer = vi
      .fn<() => Promise<{ default: typeof component }>>()
      .mockRejectedValueOnce(new Error('fetch failed'))
      .mockResolvedValueOnce({ default: component });
    const part = new LazyPart(importer);
    await expect(part.load()).rejects.toThrow('fetch failed');
    expect(part.component).toBeNull();
    await expect(part.load()).resolves.toBe(component);
    expect(importer).toHaveBeenCalledTimes(2);
    expect(part.component).toBe(component);
  });
});
