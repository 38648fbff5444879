import { afterEach, expect, test, vi } from 'vitest';
import type { Node as PMNode } from '@tiptap/pm/model';
import { TextSelection, type EditorState } from '@tiptap/pm/state';
import type { Decoration, DecorationSet } from '@tiptap/pm/view';
import { codeCopyButtons, colorSwatches, taskMetaRanges } from './decorations';
import { mountRichEditor, unmountRichEditors } from '../testing/richEditors';
import { LARGE_DOCUMENT } from '../pane/richEditor';

afterEach(unmountRichEditors);

const BODY = [
  'Brand colour #ff0000 and rgb(0, 128, 255) on one line.',
  '- [ ] call back !high due:2024-05-01\n- [x] sent the #00ff00 draft !low',
  '```js\nconst red = "#f00";\n```',
  '> - [ ] quoted task due:2024-06-02\n> with hsl(120, 50%, 50%)',
  '| colour | task |\n| --- | --- |\n| #abc | none |',
  '```\nplain\n```',
  'Last paragraph.',
].join('\n\n');

const BUILDERS: [string, (doc: PMNode) => Decoration[]][] = [
  ['colorSwatch', colorSwatches],
  ['taskMetaDim', taskMetaRanges],
  ['codeBlockCopyButton', codeCopyButtons],
];

type Shown = [number, number, string];
const shown = (list: readonly Decoration[]): Shown[] =>
  list
    .map((d): Shown => {
      const spec = d.spec as { key?: string };
      const attrs = (d as unknown as { type: { attrs?: { class?: string } } }).type.attrs;
      return [d.from, d.to, spec.key ?? attrs?.class ?? ''];
    })
    .sort((a, b) => a[0] - b[0] || a[1] - b[1] || a[2].localeCompare(b[2]));

function plugin(state: EditorState, name: string) {
  // Each editor's plugin key takes a number after the first.
  const key = new RegExp(`^${name}\\$\\d*$`);
  const found = state.plugins.find((p) => key.test((p as unknown as { key: string }).key));
  if (!found) throw new Error(`no plugin ${name}`);
  return found.getState(state) as DecorationSet;
}

function expectFreshSets(state: EditorState, step: string): void {
  for (const [name, build] of BUILDERS) {
    const kept = plugin(state, name).find();
    expect(shown(kept), `${name} after ${step}`).toEqual(shown(build(state.doc)));
  }
}

// A small deterministic generator, so a failure names a step that can be replayed.
function random(seed: number): () => number {
  let x = seed;
  return () => {
    x = (x * 1103515245 + 12345) % 2147483648;
    return x / 2147483648;
  };
}

const TYPED = ['#123456 ', ' !medium', ' due:2025-01-31', 'rgba(1, 2, 3, 0.5)', 'x', ' ', '#'];

test('after every edit the kept decorations are exactly those of the whole document', () => {
  const { rich } = mountRichEditor(BODY);
  const view = rich.editor.view;
  expectFreshSets(view.state, 'the load');
  const next = random(7);
  for (let step = 0; step < 150; step++) {
    const { state } = view;
    const size = state.doc.content.size;
    const at = TextSelection.near(state.doc.resolve(Math.floor(next() * size))).from;
    const kind = Math.floor(next() * 5);
    const tr = state.tr;
    let label: string;
    if (kind <= 1) {
      const text = TYPED[Math.floor(next() * TYPED.length)]!;
      tr.insertText(text, at);
      label = `typing ${JSON.stringify(text)} at ${at}`;
    } else if (kind === 2) {
      const to = Math.min(size, at + 1 + Math.floor(next() * 12));
      tr.delete(at, to);
      label = `deleting ${at}-${to}`;
    } else if (kind === 3 && state.doc.resolve(at).parent.isTextblock) {
      tr.split(at);
      label = `splitting at ${at}`;
    } else {
      const code = state.schema.nodes.codeBlock!.create(
        { language: 'css' },
        state.schema.text('a { color: #0af; }'),
      );
      const $at = state.doc.resolve(at);
      const before = $at.depth > 0 ? $at.before(1) : 0;
      tr.insert(before, code);
      label = `a code block at ${before}`;
    }
    if (!tr.docChanged) continue;
    view.dispatch(tr);
    expectFreshSets(view.state, `step ${step}: ${label}`);
  }
});

test('a colour typed into a paragraph shows its swatch at once, and deleting it takes it away', () => {
  const { rich, element } = mountRichEditor('Plain text.\n');
  rich.editor.commands.insertContentAt(1, '#00f ');
  const swatch = element.querySelector<HTMLElement>('.color-swatch');
  expect(swatch?.style.background).toBe('#00f');
  rich.editor.commands.deleteRange({ from: 1, to: 6 });
  expect(element.querySelector('.color-swatch')).toBeNull();
});

// Random edits at once in one transaction: the kept sets are rebuilt for all the blocks it
// touched together.
function editsAt(state: EditorState, next: () => number, count: number) {
  const tr = state.tr;
  for (let edit = 0; edit < count; edit++) {
    const size = tr.doc.content.size;
    const at = TextSelection.near(tr.doc.resolve(Math.floor(next() * size))).from;
    if (next() < 0.6) tr.insertText(TYPED[Math.floor(next() * TYPED.length)]!, at);
    else tr.delete(at, Math.min(size, at + 1 + Math.floor(next() * 30)));
  }
  return tr;
}

test('a change of several steps keeps exactly the decorations of the whole document', () => {
  const { rich } = mountRichEditor(BODY);
  const view = rich.editor.view;
  const next = random(11);
  for (let step = 0; step < 80; step++) {
    const count = 2 + Math.floor(next() * 3);
    const tr = editsAt(view.state, next, count);
    if (!tr.docChanged) continue;
    view.dispatch(tr);
    expectFreshSets(view.state, `step ${step} of ${count} edits`);
  }
});

test('a long note put in slice by slice ends with exactly the decorations of the whole note', async () => {
  const long = Array.from({ length: 400 }, () => BODY).join('\n\n');
  expect(long.length).toBeGreaterThan(LARGE_DOCUMENT);
  const { rich } = mountRichEditor(long);
  expect(rich.loading).toBe(true);
  await vi.waitFor(() => expect(rich.loading).toBe(false), { timeout: 20_000 });
  expectFreshSets(rich.editor.view.state, 'the last slice');
}, 30_000);
