import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RefreshScheduler } from './refreshScheduler';

describe('RefreshScheduler', () => {
  let runs: string[];
  let current: boolean;
  const make = (tagsAfterFull = false, delay = 300) =>
    new RefreshScheduler(
      {
        isCurrent: () => current,
        full: () => Promise.resolve(void runs.push('full')),
        tags: () => Promise.resolve(void runs.push('tags')),
        tagsAfterFull,
      },
      delay,
    );

  beforeEach(() => {
    vi.useFakeTimers();
    runs = [];
    current = true;
  });
  afterEach(() => vi.useRealTimers());

  it.each<{ name: string; requests: Array<[number, boolean]>; expected: string[] }>([
    {
      name: 'a burst collapses into one full refresh 300 ms after the last request',
      requests: Array.from({ length: 200 }, (_, i) => [i * 5, true] as [number, boolean]),
      expected: ['full'],
    },
    {
      name: 'tag-only requests re-read the tags',
      requests: [
        [0, false],
        [50, false],
      ],
      expected: ['tags'],
    },
    {
      name: 'a full request wins over tag requests',
      requests: [
        [0, false],
        [10, true],
        [20, false],
      ],
      expected: ['full'],
    },
    {
      name: 'requests 300 ms apart run apart',
      requests: [
        [0, true],
        [400, false],
      ],
      expected: ['full', 'tags'],
    },
  ])('$name', async ({ requests, expected }) => {
    const scheduler = make();
    scheduler.finishInitialising();
    let now = 0;
    for (const [at, full] of requests) {
      await vi.advanceTimersByTimeAsync(at - now);
      now = at;
      scheduler.request(full);
    }
    await vi.advanceTimersByTimeAsync(299);
    expect(runs).toEqual(expected.slice(0, -1));
    await vi.advanceTimersByTimeAsync(1);
    expect(runs).toEqual(expected);
  });

  it('only records requests while starting, and runs them once the start ends', async () => {
    const scheduler = make();
    scheduler.request(false);
    scheduler.request(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(runs).toEqual([]);
    scheduler.finishInitialising();
    await vi.advanceTimersByTimeAsync(300);
    expect(runs).toEqual(['full']);
  });

  it('does nothing once the page is no longer current', async () => {
    const scheduler = make();
    scheduler.finishInitialising();
    scheduler.request(true);
    current = false;
    await vi.advanceTimersByTimeAsync(300);
    scheduler.request(true);
    await vi.advanceTimersByTimeAsync(300);
    expect(runs).toEqual([]);
  });

  it('waits 1,000 ms on phones and tablets and re-reads the tags after a full refresh', async () => {
    const scheduler = make(true, 1000);
    scheduler.finishInitialising();
    scheduler.request(true);
    await vi.advanceTimersByTimeAsync(999);
    expect(runs).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(runs).toEqual(['full', 'tags']);
  });

  it('drops the pending refresh at teardown', async () => {
    const scheduler = make();
    scheduler.finishInitialising();
    scheduler.request(true);
    scheduler.dispose();
    await vi.advanceTimersByTimeAsync(1000);
    expect(runs).toEqual([]);
  });
});
