import { afterEach, expect, test, vi } from 'vitest';
import { RichEditor } from '../pane/richEditor';

const made: RichEditor[] = [];
afterEach(() => {
  for (const rich of made.splice(0)) rich.destroy();
  document.body.replaceChildren();
});

function readOnlyEditor(body: string, readOnlyTasks?: () => boolean) {
  const element = document.createElement('div');
  document.body.append(element);
  const events = { onUserChange: vi.fn(), onLoaded: vi.fn() };
  const rich = new RichEditor(
    element,
    { wikiLinks: false, editable: false, readOnlyTasks },
    events,
  );
  made.push(rich);
  rich.load(body, {}, (src) => src);
  return { rich, element, events };
}

function tick(element: HTMLElement, index: number): void {
  const box = element.querySelectorAll<HTMLInputElement>('li[data-checked] input')[index]!;
  box.checked = !box.checked;
  box.dispatchEvent(new Event('change', { bubbles: true }));
}

test('ticking a task in a read-only note toggles it as an edit to save', () => {
  const body = '- [ ] first\n- [x] second\n';
  const { rich, element, events } = readOnlyEditor(body);
  tick(element, 0);
  expect(events.onUserChange).toHaveBeenCalled();
  expect(rich.markdown(body)).toBe('- [x] first\n- [x] second\n');
});

test('an outside note shown read-only keeps its tasks as they are', () => {
  const body = '- [ ] first\n';
  const { rich, element, events } = readOnlyEditor(body, () => false);
  tick(element, 0);
  expect(events.onUserChange).not.toHaveBeenCalled();
  expect(rich.markdown(body)).toBe(body);
  expect(element.querySelector<HTMLInputElement>('li[data-checked] input')!.checked).toBe(false);
});
