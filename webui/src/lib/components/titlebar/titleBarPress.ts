// How a press on the title bar's free surface moves the window: a drag, or a maximise when it
// follows the press that started the last drag within 300 ms.

/** The time within which a second press maximises. */
export const DOUBLE_PRESS_MS = 300;
/** Presses this close to the top or left edge belong to the resize grips. */
export const GRIP_EDGE_PX = 6;

/** What a press does. */
export type PressAction = 'none' | 'drag' | 'toggle-maximize';

/** Decides a press; answers the new time of the last drag press too. */
export function titleBarPress(
  press: { button: number; x: number; y: number; time: number; onControl: boolean },
  maximized: boolean,
  lastDragAt: number,
): { action: PressAction; lastDragAt: number } {
  if (press.button !== 0 || press.onControl) return { action: 'none', lastDragAt };
  if (!maximized && (press.x < GRIP_EDGE_PX || press.y < GRIP_EDGE_PX)) {
    return { action: 'none', lastDragAt };
  }
  if (lastDragAt !== 0 && press.time - lastDragAt < DOUBLE_PRESS_MS) {
    return { action: 'toggle-maximize', lastDragAt: 0 };
  }
  return { action: 'drag', lastDragAt: press.time };
}
