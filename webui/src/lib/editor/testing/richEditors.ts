// Rich editors with their real view in the page, for tests of what the view does.
import { RichEditor } from '../pane/richEditor';

const mounted: RichEditor[] = [];

/** An editable editor without wiki links in a new element of the page, showing nothing yet. */
export function mountEmptyRichEditor(): { rich: RichEditor; element: HTMLElement } {
  const element = document.createElement('div');
  document.body.append(element);
  const rich = new RichEditor(
    element,
    { wikiLinks: false, editable: true },
    { onUserChange() {}, onLoaded() {} },
  );
  mounted.push(rich);
  return { rich, element };
}

/** The same, showing `body`. */
export function mountRichEditor(body: string): { rich: RichEditor; element: HTMLElement } {
  const mountedEditor = mountEmptyRichEditor();
  mountedEditor.rich.load(body, {}, (src) => src);
  return mountedEditor;
}

/** Destroys the editors mounted so far and empties the page; for `afterEach`. */
export function unmountRichEditors(): void {
  for (const rich of mounted.splice(0)) rich.destroy();
  document.body.replaceChildren();
}
