import { describe, expect, it } from 'vitest';
import { reroute } from './hooks';

describe('reroute', () => {
  it.each([
    ['orvelle://app/index.html', '/'],
    ['orvelle://app/index.html?note=%2Fv%2Fa.md&vault=%2Fv', '/'],
    ['orvelle://app/', undefined],
  ])('%s -> %o', (href, expected) => {
    expect(reroute({ url: new URL(href), fetch })).toBe(expected);
  });
});
