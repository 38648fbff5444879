import { afterEach, expect, test, vi } from 'vitest';
import { RichEditor } from '../pane/richEditor';
import { resolveLinkPaths, wikiLinksOf } from './wikiActions';

const made: RichEditor[] = [];
afterEach(() => {
  for (const rich of made.splice(0)) rich.destroy();
  document.body.replaceChildren();
});

test('links read before the title list arrived get their notes, and that is no edit', () => {
  const element = document.createElement('div');
  document.body.append(element);
  const events = { onUserChange: vi.fn(), onLoaded: vi.fn() };
  const rich = new RichEditor(element, { wikiLinks: true, editable: true }, events);
  made.push(rich);
  const body = 'See [[Beta]], [[Beta|the other]] and [[Gone]].\n';
  rich.load(body, { wikiLinkTitles: [] }, (src) => src);
  const paths = () =>
    wikiLinksOf(rich.editor.state.doc).map((link) => link.mark.attrs.path as string | null);
  expect(paths()).toEqual(['', '', '']);

  resolveLinkPaths(rich.editor, [
    { title: 'Beta', path: 'sub/Beta.md' },
    { title: 'Alpha', path: 'Alpha.md' },
  ]);
  expect(paths()).toEqual(['sub/Beta.md', 'sub/Beta.md', '']);
  expect(events.onUserChange).not.toHaveBeenCalled();
  expect(rich.markdown('')).toBe(body);
  // Undo has nothing of it to take back.
  expect(rich.editor.can().undo()).toBe(false);
});
