// Where the engine does not anchor scrolling (WebKit), the view keeps the scroll offset itself:
// it measures the page before and after every update of the document, which lays out the note.
// An update that cannot move what is on screen tells the view the engine anchors meanwhile.

// The style property as an engine without it leaves it: absent.
type AnchoredStyle = { overflowAnchor?: string | null };

/** Runs `update` without the view's own scroll keeping. */
export function withoutScrollKeeping(dom: HTMLElement, update: () => void): void {
  const style = dom.style as unknown as AnchoredStyle;
  if (style.overflowAnchor != null) {
    update();
    return;
  }
  style.overflowAnchor = 'none';
  try {
    update();
  } finally {
    delete style.overflowAnchor;
  }
}
