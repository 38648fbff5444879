import { expect, test } from 'vitest';
import { anchorOffset } from './anchors';

const text = '# Intro\n\nbody\n\n## Next  Steps\n\n## Über uns\n\n## Next Steps\n';

test.each([
  ['#intro', 0],
  ['#Next-Steps', text.indexOf('## Next  Steps')],
  ['#next%20steps', text.indexOf('## Next  Steps')],
  ['#%C3%BCber-uns', text.indexOf('## Über')],
  ['#missing', null],
  ['#%E0%A4%A', null],
  ['intro', null],
])('%j → %j', (target, expected) => {
  expect(anchorOffset(text, target)).toBe(expected);
});
