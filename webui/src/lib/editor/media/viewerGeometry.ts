// The image viewer's arithmetic: clamping a view to the viewport and zooming about a point.

export const MIN_SCALE = 1;
export const MAX_SCALE = 5;
export const DOUBLE_TAP_MS = 300;
export const DRAG_THRESHOLD_PX = 6;
export const DOUBLE_TAP_ZOOM = 2;

/** Scale and pan offset of the shown image. */
export interface View {
  scale: number;
  x: number;
  y: number;
}

/** A point on the screen or in the image. */
export interface Point {
  x: number;
  y: number;
}

/** Sizes of the fitted image (at scale 1) and of the viewport. */
export interface Frame {
  imageWidth: number;
  imageHeight: number;
  viewWidth: number;
  viewHeight: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** The view with its scale in range and the image kept over the viewport. */
export function clampView(view: View, frame: Frame): View {
  const scale = clamp(view.scale, MIN_SCALE, MAX_SCALE);
  const maxX = Math.max(0, (frame.imageWidth * scale - frame.viewWidth) / 2);
  const maxY = Math.max(0, (frame.imageHeight * scale - frame.viewHeight) / 2);
  return { scale, x: clamp(view.x, -maxX, maxX) || 0, y: clamp(view.y, -maxY, maxY) || 0 };
}

/** The image point (relative to the image centre, unscaled) drawn under a screen point. */
export function imagePointAt(view: View, point: Point, frame: Frame): Point {
  return {
    x: (point.x - frame.viewWidth / 2 - view.x) / view.scale,
    y: (point.y - frame.viewHeight / 2 - view.y) / view.scale,
  };
}

/** The view at a scale that draws an image point under a screen point (then clamped). */
export function placeImagePoint(image: Point, scale: number, point: Point, frame: Frame): View {
  const next = clamp(scale, MIN_SCALE, MAX_SCALE);
  return clampView(
    {
      scale: next,
      x: point.x - frame.viewWidth / 2 - image.x * next,
      y: point.y - frame.viewHeight / 2 - image.y * next,
    },
    frame,
  );
}

/** The view at a new scale that keeps the image point under a screen point in place. */
export function zoomAbout(view: View, scale: number, point: Point, frame: Frame): View {
  return placeImagePoint(imagePointAt(view, point, frame), scale, point, frame);
}

/** The view after a double tap: reset when zoomed, else twice the size about the tap. */
export function doubleTapView(view: View, point: Point, frame: Frame): View {
  if (view.scale > 1.01) return { scale: 1, x: 0, y: 0 };
  return zoomAbout(view, DOUBLE_TAP_ZOOM, point, frame);
}
