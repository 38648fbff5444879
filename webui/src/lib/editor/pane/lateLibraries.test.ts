// The maths renderer and the code highlighter come after the editor: a note opens without them,
// shows its formulas and code plainly until they arrive, then looks as it would have with them,
// and its saved text never depends on them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TextSelection } from '@tiptap/pm/state';
import { highlighter, type Highlighter } from '../model/highlighter';
import { mathLibrary, type TexRenderer } from '../media/mathRender';
import { mountRichEditor, unmountRichEditors } from '../testing/richEditors';
import type { RichEditor } from './richEditor';

const realHighlighter = async () => (await import('../model/highlighterLanguages')).lowlight;
const realMath = async () => (await import('../media/katexRenderer')).katexRenderer;

const NOTE = [
  '# Sums',
  '',
  'The sum $\\sum_{i=1}^n i$ is known.',
  '',
  '$$',
  '\\frac{n(n+1)}{2}',
  '$$',
  '',
  '```js',
  'const total = (n) => (n * (n + 1)) / 2;',
  '```',
  '',
  '```python',
  'def total(n):  return n*(n+1)//2',
  '```',
  '',
  '- [ ] check it',
  '',
  'End.',
  '',
].join('\n');

/** A library import that answers only when the test says so, counting the asks. */
function held<T>(real: () => Promise<T>) {
  const gate = { asked: 0, release: () => {} };
  const released = new Promise<void>((resolve) => (gate.release = resolve));
  const loader = async () => {
    gate.asked += 1;
    await released;
    return real();
  };
  return { gate, loader };
}

let code: ReturnType<typeof held<Highlighter>>;
let maths: ReturnType<typeof held<TexRenderer>>;

beforeEach(() => {
  code = held(realHighlighter);
  maths = held(realMath);
  highlighter.setLoader(code.loader);
  mathLibrary.setLoader(maths.loader);
});

afterEach(() => {
  unmountRichEditors();
  highlighter.setLoader(realHighlighter);
  mathLibrary.setLoader(realMath);
});

/** Types `text` at the end of the paragraph holding `anchor`, as a person would. */
function typeAfter(rich: RichEditor, anchor: string, text: string): void {
  const { view } = rich.editor;
  let at = -1;
  view.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text?.includes(anchor)) {
      at = pos + node.text.indexOf(anchor) + anchor.length;
    }
    return at < 0;
  });
  expect(at).toBeGreaterThan(0);
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
  const handled = view.someProp('handleTextInput', (f) =>
    f(view, at, at, text, () => view.state.tr),
  );
  if (!handled) view.dispatch(view.state.tr.insertText(text, at));
}

const shown = (element: HTMLElement) => element.querySelector('.ProseMirror')!.innerHTML;

describe('the editor before its libraries arrive', () => {
  it.each([
    ['a plain note', '# Plain\n\nJust words, a [link](https://example.com) and `code`.\n', 0, 0],
    ['a note with maths', 'Area $\\pi r^2$ here.\n', 0, 1],
    ['a note with code', '```\nplain code\n```\n', 1, 0],
    ['a note with both', NOTE, 1, 1],
  ])('%s asks only for what it shows', async (_name, body, highlighterAsks, mathAsks) => {
    mountRichEditor(body);
    await Promise.resolve();
    expect(code.gate.asked).toBe(highlighterAsks);
    expect(maths.gate.asked).toBe(mathAsks);
  });

  it('asks for the highlighter when a code block is typed into a plain note', () => {
    const { rich } = mountRichEditor('Words.\n');
    expect(code.gate.asked).toBe(0);
    rich.editor.commands.setCodeBlock();
    expect(code.gate.asked).toBe(1);
  });

  it('shows formulas as TeX and code uncoloured, then draws them as if they had been there', async () => {
    const { element } = mountRichEditor(NOTE);
    const pending = [...element.querySelectorAll('.math-pending')].map((e) => e.textContent);
    expect(pending).toEqual(['\\sum_{i=1}^n i', '\\frac{n(n+1)}{2}']);
    expect(element.querySelector('.katex, [class*="hljs-"]')).toBeNull();

    code.gate.release();
    maths.gate.release();
    await Promise.all([highlighter.load(), mathLibrary.load()]);
    const loaded = mountRichEditor(NOTE).element;
    expect(loaded.querySelector('.katex')).not.toBeNull();
    expect(loaded.querySelector('.hljs-keyword')).not.toBeNull();
    await vi.waitFor(() => expect(shown(element)).toBe(shown(loaded)), { timeout: 15_000 });
    expect(element.querySelector('.math-pending')).toBeNull();
  });

  it('saves the same bytes whether or not the libraries have arrived', async () => {
    const typed = NOTE.replace('End.', 'End. More');
    const early = mountRichEditor(NOTE).rich;
    typeAfter(early, 'End.', ' More');
    expect(early.markdown(NOTE)).toBe(typed);
    typeAfter(early, 'is known.', '!');
    const earlyText = early.markdown(NOTE);

    code.gate.release();
    maths.gate.release();
    await Promise.all([highlighter.load(), mathLibrary.load()]);
    const late = mountRichEditor(NOTE).rich;
    typeAfter(late, 'End.', ' More');
    typeAfter(late, 'is known.', '!');
    expect(earlyText).toBe(late.markdown(NOTE));
    expect(earlyText).toBe(typed.replace('is known.', 'is known.!'));
    // The first editor, drawn again by the arrivals, still writes what it wrote before them.
    await vi.waitFor(() => expect(early.editor.view.dom.querySelector('.katex')).not.toBeNull(), {
      timeout: 15_000,
    });
    expect(early.markdown(NOTE)).toBe(earlyText);
  });
});
