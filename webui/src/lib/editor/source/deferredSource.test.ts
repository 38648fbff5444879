import { afterEach, describe, expect, it } from 'vitest';
import { LazyLibrary } from '../model/lazyLibrary';
import { SourceController } from './controller';
import { DeferredSource } from './deferredSource';

type Parts = typeof import('./textEditorParts');

/** The text editor's code, held back until `release`. */
function heldParts() {
  let release = () => {};
  const released = new Promise<void>((resolve) => (release = resolve));
  const library = new LazyLibrary<Parts>(async () => {
    await released;
    return import('./textEditorParts');
  });
  return { library, release: () => (release(), library.load()) };
}

const elements: HTMLElement[] = [];
function element(): HTMLElement {
  const made = document.createElement('div');
  document.body.append(made);
  elements.push(made);
  return made;
}

afterEach(() => {
  for (const made of elements.splice(0)) made.remove();
});

type Step = (editor: DeferredSource | SourceController) => void;

describe('the text editor before its code arrives', () => {
  // Each run of calls, made before the code came, leaves what the text editor itself leaves.
  it.each<[string, Step[]]>([
    ['a load', [(e) => e.load('# Title\n\nBody.\n')]],
    [
      'replaces of ranges and of the whole',
      [
        (e) => e.load('one two three\n'),
        (e) => e.replace('2', 4, 7),
        (e) => e.replace('!', 11, 11, true),
        (e) => e.replace('ONE', 0, 3),
        (e) => e.replace(' tail', 13),
      ],
    ],
    ['a whole replace', [(e) => e.load('old'), (e) => e.replace('new text')]],
    ['a load after an edit', [(e) => e.replace('x'), (e) => e.load('fresh')]],
  ])('%s keeps the text the text editor would hold', async (_name, steps) => {
    const real = new SourceController(() => undefined);
    const { library, release } = heldParts();
    const early = new DeferredSource(() => undefined, library);
    for (const step of steps) {
      step(real);
      step(early);
    }
    expect(early.text).toBe(real.text);
    expect(early.ready).toBe(false);
    await release();
    expect(early.ready).toBe(true);
    expect(early.text).toBe(real.text);
    expect(early.editorState?.doc.toString()).toBe(real.text);
  });

  it('hands over the selection, the search mark and the settings', async () => {
    const { library, release } = heldParts();
    const early = new DeferredSource(() => undefined, library);
    early.load('alpha beta gamma\n');
    early.configure(true, true);
    early.setLabels('Write here', 'Note text');
    early.select(6, 10);
    early.highlight({ from: 11, to: 16 });
    expect(early.editorState).toBeNull();
    expect(early.highlighted).toEqual({ from: 11, to: 16 });
    await release();
    const state = early.editorState!;
    expect(state.selection.main).toMatchObject({ anchor: 6, head: 10 });
    expect(early.highlighted).toEqual({ from: 11, to: 16 });
    expect(state.readOnly).toBe(true);
    const view = element();
    early.attach(view);
    expect(view.querySelector('.cm-content')?.getAttribute('aria-label')).toBe('Note text');
    expect(view.querySelector('.cm-lineNumbers')).not.toBeNull();
  });

  it('attaches once the code is in, unless detached first, and tells the host of edits', async () => {
    const { library, release } = heldParts();
    const heard: boolean[] = [];
    const early = new DeferredSource((_changes, byUser) => heard.push(byUser), library);
    early.load('text\n');
    const kept = element();
    const dropped = element();
    early.attach(kept);
    const detach = early.attach(dropped);
    detach();
    expect(early.editorView).toBeNull();
    await release();
    expect(kept.querySelector('.cm-content')?.textContent).toBe('text');
    expect(dropped.querySelector('.cm-editor')).toBeNull();
    expect(early.editorView?.dom.parentElement).toBe(kept);
    early.replace('more ', 0, 0);
    early.replace('quiet ', 0, 0, true);
    expect(heard).toEqual([true, false]);
    expect(early.text).toBe('quiet more text\n');
  });
});
