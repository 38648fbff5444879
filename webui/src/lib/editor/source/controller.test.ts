import { afterEach, describe, expect, test, vi } from 'vitest';
import { SourceController } from './controller';

const hosts: (() => void)[] = [];
afterEach(() => {
  while (hosts.length) hosts.pop()!();
  document.documentElement.removeAttribute('style');
  document.documentElement.className = '';
});

function shown(text: string) {
  const changes: boolean[] = [];
  const controller = new SourceController((_c, byUser) => changes.push(byUser));
  controller.load(text);
  const element = document.createElement('div');
  document.body.append(element);
  const detach = controller.attach(element);
  hosts.push(() => {
    detach();
    element.remove();
  });
  return { controller, view: controller.editorView!, changes };
}

const marked = (controller: SourceController) =>
  [...controller.editorView!.contentDOM.querySelectorAll('.source-search-current')].map(
    (el) => el.textContent,
  );

describe('the search highlight', () => {
  test('marks one range, is no change, and a second call replaces it', () => {
    const { controller, changes } = shown('one two three two');
    controller.highlight({ from: 4, to: 7 });
    expect(marked(controller)).toEqual(['two']);
    controller.highlight({ from: 14, to: 17 }, true);
    expect(marked(controller)).toEqual(['two']);
    expect(controller.highlighted).toEqual({ from: 14, to: 17 });
    const { main } = controller.editorState.selection;
    expect([main.from, main.to]).toEqual([14, 17]);
    controller.highlight(null);
    expect(marked(controller)).toEqual([]);
    expect(changes).toEqual([]);
  });

  test('follows edits, undo and redo, and is never undone itself', () => {
    const { controller, view } = shown('alpha beta');
    view.dispatch({ changes: { from: 0, insert: 'x ' }, userEvent: 'input' });
    controller.highlight({ from: 8, to: 12 });
    expect(marked(controller)).toEqual(['beta']);
    // The highlight went in after the edit; undo takes the edit back, not the highlight.
    expect(controller.undo()).toBe(true);
    expect(controller.text).toBe('alpha beta');
    expect(marked(controller)).toEqual(['beta']);
    expect(controller.redo()).toBe(true);
    expect(controller.text).toBe('x alpha beta');
    expect(marked(controller)).toEqual(['beta']);
    expect(controller.undo()).toBe(true);
    expect(controller.undo()).toBe(false);
    expect(controller.text).toBe('alpha beta');
  });

  test('a range past the end is clamped, an empty one clears', () => {
    const { controller } = shown('short');
    controller.highlight({ from: 2, to: 99 });
    expect(controller.highlighted).toEqual({ from: 2, to: 5 });
    controller.highlight({ from: 3, to: 3 });
    expect(controller.highlighted).toBeNull();
  });

  test('a fresh load drops the highlight with the old text', () => {
    const { controller } = shown('old text');
    controller.highlight({ from: 0, to: 3 });
    controller.load('new text');
    expect(controller.highlighted).toBeNull();
  });
});

const settled = () => new Promise((resolve) => setTimeout(resolve, 50));

describe('measuring', () => {
  test.each([
    ['style', () => document.documentElement.style.setProperty('--editor-font-size', '20px')],
    ['class', () => document.documentElement.classList.add('dark')],
  ])('a change of the document element’s %s measures the editor again', async (_what, change) => {
    const { view } = shown('text');
    // The editor measures on its own right after it is created; only later calls count.
    await settled();
    const measure = vi.spyOn(view, 'requestMeasure');
    change();
    await vi.waitFor(() => expect(measure).toHaveBeenCalled());
  });

  test('a detached editor no longer listens', async () => {
    const { view } = shown('text');
    await settled();
    const measure = vi.spyOn(view, 'requestMeasure');
    hosts.pop()!();
    document.documentElement.classList.add('dark');
    await settled();
    expect(measure).not.toHaveBeenCalled();
  });
});
