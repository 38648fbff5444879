import { describe, expect, it } from 'vitest';
import { popupPosition, type Rect } from './popupPlacement';

const win = { width: 1400, height: 1000 };
const rect = (left: number, top: number, bottom = top + 20, width = 100) => ({
  left,
  top,
  bottom,
  width,
});

describe('popupPosition', () => {
  const rich = (selection: Rect | null, editor: Rect | null) => ({
    selection,
    editor,
    source: false,
  });
  it.each([
    ['above a low selection', rich(rect(300, 600), null), { x: 300, y: 192 }],
    ['below a selection near the top', rich(rect(300, 100, 120), null), { x: 300, y: 128 }],
    ['kept inside on the right', rich(rect(1390, 600), null), { x: 912, y: 192 }],
    ['centred over the editor', rich(null, rect(200, 50, 950, 800)), { x: 490, y: 110 }],
    // The whole note from the source view opens at the source view's spot, not over the editor.
    [
      'source view spot',
      { selection: null, editor: rect(0, 0, 900, 1400), source: true },
      { x: 540, y: 100 },
    ],
  ] as const)('%s', (_name, placement, expected) => {
    expect(popupPosition(placement, win)).toEqual(expected);
  });

  it('stays on a narrow window', () => {
    expect(popupPosition(rich(null, rect(0, 0, 900, 300)), { width: 300, height: 500 })).toEqual({
      x: 8,
      y: 60,
    });
  });

  // A 400-pixel box whose top is at most 20 % of the window less 8 pixels stays inside any
  // window at least 500 pixels high, wherever the selection is.
  it.each([600, 700, 800, 1000])('keeps the whole box on a %i px high window', (height) => {
    for (let top = 0; top < height - 20; top += 10) {
      const { y } = popupPosition(rich(rect(300, top), null), { width: 1400, height });
      expect(y).toBeGreaterThanOrEqual(8);
      expect(y).toBeLessThanOrEqual(height * 0.2 - 8);
      expect(y + 400).toBeLessThanOrEqual(height);
    }
  });
});
