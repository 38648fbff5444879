import { afterEach, describe, expect, it, vi } from 'vitest';
import { backgroundHeld, backgroundTurn, holdBackground, MAX_HOLD_MS } from './foreground';

// Whether `promise` has settled once the pending microtasks have run.
async function settled(promise: Promise<unknown>): Promise<boolean> {
  let done = false;
  void promise.then(() => (done = true));
  for (let i = 0; i < 5; i++) await Promise.resolve();
  return done;
}

afterEach(() => {
  vi.useRealTimers();
});

describe('background holds', () => {
  it('lets the background run at once when nothing holds it', async () => {
    expect(backgroundHeld()).toBe(false);
    expect(await settled(backgroundTurn())).toBe(true);
  });

  it('keeps the background waiting until every hold is released, each release counting once', async () => {
    const first = holdBackground();
    const second = holdBackground();
    const turn = backgroundTurn();
    expect(await settled(turn)).toBe(false);
    first();
    first();
    expect(backgroundHeld()).toBe(true);
    expect(await settled(turn)).toBe(false);
    second();
    expect(backgroundHeld()).toBe(false);
    expect(await settled(turn)).toBe(true);
    expect(await settled(backgroundTurn())).toBe(true);
  });

  it('frees the background from a hold never released, after its longest wait', async () => {
    vi.useFakeTimers();
    const release = holdBackground();
    const turn = backgroundTurn();
    vi.advanceTimersByTime(MAX_HOLD_MS - 1);
    expect(await settled(turn)).toBe(false);
    vi.advanceTimersByTime(1);
    expect(await settled(turn)).toBe(true);
    // A late release does not take another hold's count with it.
    const other = holdBackground();
    release();
    expect(backgroundHeld()).toBe(true);
    other();
    expect(backgroundHeld()).toBe(false);
  });
});
