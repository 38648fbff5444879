import { describe, expect, it } from 'vitest';
import {
  holdNavigation,
  isNavigationTokenCurrent,
  nextNavigationToken,
  retireNavigationToken,
} from './navigationToken';

describe('navigation tokens', () => {
  it('a newer token voids the older one', () => {
    const first = nextNavigationToken();
    const second = nextNavigationToken();
    expect(second).toBe(first + 1);
    expect(isNavigationTokenCurrent(first)).toBe(false);
    expect(isNavigationTokenCurrent(second)).toBe(true);
  });

  it('retiring the newest voids it; retiring an older one changes nothing', () => {
    const older = nextNavigationToken();
    const newer = nextNavigationToken();
    retireNavigationToken(older);
    expect(isNavigationTokenCurrent(newer)).toBe(true);
    retireNavigationToken(newer);
    expect(isNavigationTokenCurrent(newer)).toBe(false);
    expect(nextNavigationToken()).toBe(newer + 2);
  });

  it('a hold voids the current token until each hold is released once', () => {
    const token = nextNavigationToken();
    const releaseA = holdNavigation();
    const releaseB = holdNavigation();
    expect(isNavigationTokenCurrent(token)).toBe(false);
    releaseA();
    releaseA();
    expect(isNavigationTokenCurrent(token)).toBe(false);
    releaseB();
    expect(isNavigationTokenCurrent(token)).toBe(true);
  });
});
