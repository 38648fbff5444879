// Where the AI popup opens: above the rich selection when it fits, else below it; centred over
// the editor without a selection; at a fixed spot in the source view, whatever it acts on. Then
// kept on screen: its top never lower than a fifth of the window, so the whole box stays visible.

export interface Rect {
  left: number;
  top: number;
  bottom: number;
  width: number;
}

/** What the popup is placed by: the rich selection's rectangle, the editor's, and the view. */
export interface PopupPlacement {
  selection: Rect | null;
  editor: Rect | null;
  /** The source view gives no selection rectangle. */
  source: boolean;
}

const BOX_WIDTH = 220;
const BOX_HEIGHT = 400;
const GAP = 8;

export function popupPosition(
  placement: PopupPlacement,
  win: { width: number; height: number },
): { x: number; y: number } {
  const { selection, editor, source } = placement;
  let x: number;
  let y: number;
  if (source || (!selection && !editor)) {
    x = Math.max(4, win.width / 2 - 160);
    y = 100;
  } else if (selection) {
    x = Math.min(selection.left, win.width - BOX_WIDTH - GAP);
    y = selection.top - BOX_HEIGHT - GAP;
    if (y < 0) y = selection.bottom + GAP;
    y = Math.max(4, y);
  } else {
    const pane = editor as Rect;
    x = pane.left + (pane.width - BOX_WIDTH) / 2;
    y = pane.top + 60;
  }
  const maxX = win.width - Math.min(480, win.width - 16) - 8;
  const maxY = win.height * 0.2 - 8;
  return {
    x: Math.max(8, Math.min(x, maxX)),
    y: Math.max(8, Math.min(y, maxY)),
  };
}
