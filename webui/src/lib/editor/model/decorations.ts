// Decorations computed from the whole document: colour swatches before CSS colours and dimmed
// task metadata. They map through edits and are recomputed 300 ms after the last change.
import { Extension } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view';
import { translateNow } from '$lib/i18n';

type Builder = (doc: PMNode) => Decoration[];

const RECOMPUTE = 'orvelleRecompute';

function debouncedDecorations(name: string, build: Builder): Plugin {
  const key = new PluginKey<DecorationSet>(name);
  return new Plugin<DecorationSet>({
    key,
    state: {
      init: (_config, state) => DecorationSet.create(state.doc, build(state.doc)),
      apply(tr, set) {
        if (tr.getMeta(key) === RECOMPUTE) return DecorationSet.create(tr.doc, build(tr.doc));
        return tr.docChanged ? set.map(tr.mapping, tr.doc) : set;
      },
    },
    props: {
      decorations(state) {
        return key.getState(state);
      },
    },
    view() {
      let timer: ReturnType<typeof setTimeout> | null = null;
      return {
        update(view, prev) {
          if (view.state.doc === prev.doc) return;
          if (timer) clearTimeout(timer);
          timer = setTimeout(() => {
            timer = null;
            if (!view.isDestroyed) view.dispatch(view.state.tr.setMeta(key, RECOMPUTE));
          }, 300);
        },
        destroy() {
          if (timer) clearTimeout(timer);
        },
      };
    },
  });
}

const COLOR_LITERAL =
  /#(?:[0-9a-fA-F]{8}|[0-9a-fA-F]{6}|[0-9a-fA-F]{4}|[0-9a-fA-F]{3})\b|(?:rgba?|hsla?)\([^)\n]{1,64}\)/g;

function acceptedColor(text: string): boolean {
  if (typeof CSS === 'undefined' || typeof CSS.supports !== 'function') return true;
  return CSS.supports('color', text);
}

/** Where colour literals start in the document's text. */
export function colorSwatches(doc: PMNode): Decoration[] {
  const out: Decoration[] = [];
  doc.descendants((node, pos) => {
    if (!node.isText || !node.text) return;
    for (const match of node.text.matchAll(COLOR_LITERAL)) {
      if (!acceptedColor(match[0])) continue;
      const color = match[0];
      // The key lets a recomputation keep the swatches already drawn.
      out.push(
        Decoration.widget(
          pos + match.index,
          () => {
            const swatch = document.createElement('span');
            swatch.className = 'color-swatch';
            swatch.style.background = color;
            return swatch;
          },
          { key: `swatch ${color}` },
        ),
      );
    }
  });
  return out;
}

const TASK_META = /(^|\s)(!(?:high|medium|med|low)\b|due:\d{4}-\d{2}-\d{2}\b)/gi;

/** Priority and due-date tokens inside task items. */
export function taskMetaRanges(doc: PMNode): Decoration[] {
  const out: Decoration[] = [];
  doc.descendants((node, pos) => {
    if (node.type.name !== 'taskItem') return true;
    node.descendants((child, offset) => {
      if (!child.isText || !child.text) return;
      for (const match of child.text.matchAll(TASK_META)) {
        const from = pos + 1 + offset + match.index + (match[1] ?? '').length;
        out.push(
          Decoration.inline(from, from + (match[2] ?? '').length, { class: 'task-meta-dim' }),
        );
      }
    });
    return false;
  });
  return out;
}

/** The colour swatch decorations. */
export const ColorSwatch = Extension.create({
  name: 'colorSwatch',
  addProseMirrorPlugins() {
    return [debouncedDecorations('colorSwatch', colorSwatches)];
  },
});

/** The dimmed task metadata. */
export const TaskMetaDim = Extension.create({
  name: 'taskMetaDim',
  addProseMirrorPlugins() {
    return [debouncedDecorations('taskMetaDim', taskMetaRanges)];
  },
});

/** Copy buttons before code blocks. */
export const CodeBlockCopyButton = Extension.create({
  name: 'codeBlockCopyButton',
  addProseMirrorPlugins() {
    return [
      debouncedDecorations('codeBlockCopyButton', (doc) => {
        const out: Decoration[] = [];
        doc.descendants((node, pos) => {
          if (node.type.name !== 'codeBlock') return true;
          out.push(
            Decoration.widget(pos, copyButton, {
              side: -1,
              ignoreSelection: true,
              key: 'code-copy',
            }),
          );
          return false;
        });
        return out;
      }),
    ];
  },
});

// The button reads its block's text when pressed, so a kept button never copies stale text.
function copyButton(view: EditorView, getPos: () => number | undefined): HTMLElement {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'code-copy-btn';
  button.title = translateNow('editor.copyCode');
  button.contentEditable = 'false';
  button.textContent = '⧉';
  button.addEventListener('mousedown', (event) => event.preventDefault());
  button.addEventListener('click', (event) => {
    event.preventDefault();
    const pos = getPos();
    const text = pos === undefined ? '' : (view.state.doc.nodeAt(pos)?.textContent ?? '');
    navigator.clipboard.writeText(text).then(
      () => {
        button.classList.add('copied');
        button.textContent = '✓';
        setTimeout(() => {
          button.classList.remove('copied');
          button.textContent = '⧉';
        }, 1500);
      },
      (error: unknown) => console.error('Failed to copy code:', error),
    );
  });
  return button;
}
