// Where a caret-anchored menu goes: below the caret line, above it when it would not fit, kept
// inside the window.

export interface MenuBox {
  left: number;
  top: number;
}

export function placeMenu(
  caret: { left: number; top: number; bottom: number },
  size: { width: number; height: number },
  viewport: { width: number; height: number },
): MenuBox {
  let top = caret.bottom + 4;
  if (top + size.height > viewport.height) top = caret.top - size.height - 4;
  top = Math.max(4, top);
  let left = caret.left;
  if (left + size.width > viewport.width) left = viewport.width - size.width - 10;
  return { left: Math.max(4, left), top };
}

/** A box at a point, moved in so that it fits the window. */
export function fitAtPoint(
  point: { x: number; y: number },
  size: { width: number; height: number },
  viewport: { width: number; height: number },
): MenuBox {
  return {
    left: Math.max(4, Math.min(point.x, viewport.width - size.width - 4)),
    top: Math.max(4, Math.min(point.y, viewport.height - size.height - 4)),
  };
}

/** The window's size; the visual viewport's on touch screens. */
export function viewportSize(): { width: number; height: number } {
  const visual = window.visualViewport;
  return {
    width: window.innerWidth,
    height: visual
      ? Math.min(window.innerHeight, visual.height + visual.offsetTop)
      : window.innerHeight,
  };
}
