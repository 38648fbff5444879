// Where the AI popup opens: above the rich selection when it fits, else below it; centred over
// the editor without a selection; at a fixed spot in the source view. Then kept on screen.

export interface Rect {
  left: number;
  top: number;
  bottom: number;
  width: number;
}

const BOX_WIDTH = 220;
const BOX_HEIGHT = 400;
const GAP = 8;

export function popupPosition(
  scope: 'selection' | 'note' | 'generate',
  selection: Rect | null,
  editor: Rect | null,
  win: { width: number; height: number },
): { x: number; y: number } {
  let x: number;
  let y: number;
  if (selection) {
    x = Math.min(selection.left, win.width - BOX_WIDTH - GAP);
    y = selection.top - BOX_HEIGHT - GAP;
    if (y < 0) y = selection.bottom + GAP;
    y = Math.max(4, y);
  } else if (scope === 'selection' || !editor) {
    // The source view gives no selection rectangle.
    x = Math.max(4, win.width / 2 - 160);
    y = 100;
  } else {
    x = editor.left + (editor.width - BOX_WIDTH) / 2;
    y = editor.top + 60;
  }
  const maxX = win.width - Math.min(480, win.width - 16) - 8;
  const maxY = win.height * 0.8 - 8;
  return {
    x: Math.max(8, Math.min(x, maxX)),
    y: Math.max(8, Math.min(y, maxY)),
  };
}
