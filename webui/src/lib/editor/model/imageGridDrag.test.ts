import { afterEach, expect, test } from 'vitest';
import { RichEditor } from '../pane/richEditor';

const made: RichEditor[] = [];
afterEach(() => {
  for (const rich of made.splice(0)) rich.destroy();
  document.body.replaceChildren();
});

function editorWith(body: string): RichEditor {
  const element = document.createElement('div');
  document.body.append(element);
  const rich = new RichEditor(
    element,
    { wikiLinks: false, editable: true },
    { onUserChange() {}, onLoaded() {} },
  );
  made.push(rich);
  rich.load(body, {}, (src) => src);
  return rich;
}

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
