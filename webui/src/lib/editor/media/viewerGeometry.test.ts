import { expect, it } from 'vitest';
import { clampView, doubleTapView, zoomAbout, type Frame } from './viewerGeometry';

const frame: Frame = { imageWidth: 400, imageHeight: 300, viewWidth: 400, viewHeight: 600 };

it.each([
  [
    { scale: 7, x: 0, y: 0 },
    { scale: 5, x: 0, y: 0 },
  ],
  [
    { scale: 0.3, x: 0, y: 0 },
    { scale: 1, x: 0, y: 0 },
  ],
  // At scale 1 an image that fits cannot move.
  [
    { scale: 1, x: 50, y: -40 },
    { scale: 1, x: 0, y: 0 },
  ],
  // At 2× the image is 800 × 600: 200 px spare each side across, none down.
  [
    { scale: 2, x: 500, y: 90 },
    { scale: 2, x: 200, y: 0 },
  ],
  [
    { scale: 3, x: -1000, y: -1000 },
    { scale: 3, x: -400, y: -150 },
  ],
])('clampView(%o) is %o', (view, expected) => {
  expect(clampView(view, frame)).toEqual(expected);
});

it('keeps the tapped spot under the finger on a double tap at the right edge', () => {
  const tap = { x: 390, y: 300 };
  const zoomed = doubleTapView({ scale: 1, x: 0, y: 0 }, tap, frame);
  expect(zoomed.scale).toBe(2);
  // The image point under the tap (190 px right of the centre) is drawn there again.
  expect(200 + zoomed.x + 190 * zoomed.scale).toBe(tap.x);
  expect(doubleTapView(zoomed, tap, frame)).toEqual({ scale: 1, x: 0, y: 0 });
});

it('stops a pinch at 5×', () => {
  let view = { scale: 1, x: 0, y: 0 };
  for (let i = 0; i < 10; i++) view = zoomAbout(view, view.scale * 1.5, { x: 200, y: 300 }, frame);
  expect(view.scale).toBe(5);
});
