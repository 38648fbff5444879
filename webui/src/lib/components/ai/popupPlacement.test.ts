import { describe, expect, it } from 'vitest';
import { popupPosition } from './popupPlacement';

const win = { width: 1400, height: 1000 };
const rect = (left: number, top: number, bottom = top + 20, width = 100) => ({
  left,
  top,
  bottom,
  width,
});

describe('popupPosition', () => {
  it.each([
    ['above a low selection', 'selection', rect(300, 600), null, { x: 300, y: 192 }],
    ['below a selection near the top', 'selection', rect(300, 100, 120), null, { x: 300, y: 128 }],
    ['kept inside on the right', 'selection', rect(1390, 600), null, { x: 912, y: 192 }],
    ['centred over the editor', 'note', null, rect(200, 50, 950, 800), { x: 490, y: 110 }],
    ['source view spot', 'selection', null, rect(0, 0, 900, 1400), { x: 540, y: 100 }],
  ] as const)('%s', (_name, scope, selection, editor, expected) => {
    expect(popupPosition(scope, selection, editor, win)).toEqual(expected);
  });

  it('stays on a narrow window', () => {
    expect(popupPosition('note', null, rect(0, 0, 900, 300), { width: 300, height: 500 })).toEqual({
      x: 8,
      y: 60,
    });
  });
});
