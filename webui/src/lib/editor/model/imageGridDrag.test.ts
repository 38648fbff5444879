import { afterEach, expect, test } from 'vitest';
import type { RichEditor } from '../pane/richEditor';
import { mountRichEditor, unmountRichEditors } from '../testing/richEditors';

afterEach(unmountRichEditors);

const editorWith = (body: string): RichEditor => mountRichEditor(body).rich;

// Whether the editor let a drag starting at the target go on.
function dragAllowed(target: Element): boolean {
  const event = new MouseEvent('dragstart', { bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return !event.defaultPrevented;
}

test('an image of a grid can be dragged, text of the note cannot', () => {
  const rich = editorWith('Some text.\n\n:::img-grid\n![a](a.png)\n![b](b.png)\n:::\n');
  const image = rich.editor.view.dom.querySelector('.img-grid img.editor-image')!;
  expect(dragAllowed(image)).toBe(true);
  expect(dragAllowed(rich.editor.view.dom.querySelector('p')!)).toBe(false);
});
