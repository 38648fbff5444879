// Diagrams under `mermaid` code blocks: an area after each one that draws the diagram only when
// asked, with the diagram component loaded on first use. Drawn SVGs are kept per editor.
import { Extension, type Editor } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import { Plugin, PluginKey, type EditorState } from '@tiptap/pm/state';
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view';
import { translateNow } from '$lib/i18n';
import { android } from '$lib/platform';
import { copyDiagram, saveDiagram } from './diagramExport';
import { editorMedia } from './editorMedia';

/** Decorations follow the document this long after its last change. */
export const REBUILD_DELAY_MS = 300;
const NOTICE_MS = 1500;

/** The part of the diagram component the areas use. */
export interface DiagramRenderer {
  initialize(config: Record<string, unknown>): void;
  parse(text: string, options: { suppressErrors: boolean }): Promise<unknown>;
  render(id: string, text: string): Promise<{ svg: string }>;
}

type Loader = () => Promise<DiagramRenderer>;

const loadMermaid: Loader = async () => (await import('mermaid')).default;

let loader: Loader = loadMermaid;
let loaded: Promise<DiagramRenderer | null> | null = null;
let initialisedTheme: string | null = null;
const redraws = new WeakMap<Element, () => void>();

const isDark = () => document.documentElement.classList.contains('dark');

/** Replaces the component loader (tests). */
export function setDiagramLoader(next: Loader): void {
  loader = next;
  loaded = null;
  initialisedTheme = null;
}

function component(): Promise<DiagramRenderer | null> {
  loaded ??= loader().catch((error: unknown) => {
    console.error('Mermaid library failed to load:', error);
    loaded = null;
    return null;
  });
  return loaded.then((renderer) => {
    if (!renderer) return null;
    const theme = isDark() ? 'dark' : 'default';
    if (initialisedTheme !== theme) {
      renderer.initialize({
        startOnLoad: false,
        theme,
        securityLevel: 'strict',
        fontFamily: 'inherit',
      });
      initialisedTheme = theme;
    }
    return renderer;
  });
}

/** The diagram sources of a document with the position right after their code block. */
export function diagramSources(doc: PMNode): { pos: number; source: string }[] {
  const found: { pos: number; source: string }[] = [];
  doc.descendants((node, pos) => {
    if (node.type.name !== 'codeBlock') return true;
    if (node.attrs.language === 'mermaid' && node.textContent.trim() !== '') {
      found.push({ pos: pos + node.nodeSize, source: node.textContent });
    }
    return false;
  });
  return found;
}

function button(label: string, title: string | null, onclick: () => void): HTMLButtonElement {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = label;
  if (title) {
    b.title = title;
    b.setAttribute('aria-label', title);
  }
  b.addEventListener('mousedown', (event) => event.preventDefault());
  b.addEventListener('click', (event) => {
    event.preventDefault();
    event.stopPropagation();
    onclick();
  });
  return b;
}

function diagramArea(editor: Editor, source: string): HTMLElement {
  const media = editorMedia(editor);
  const area = document.createElement('div');
  area.className = 'mermaid-diagram';
  area.contentEditable = 'false';
  area.dataset.source = source;
  let noticeTimer: ReturnType<typeof setTimeout> | null = null;

  const notice = (text: string | null) => {
    if (!text) return;
    area.querySelector('.mermaid-notice')?.remove();
    if (noticeTimer) clearTimeout(noticeTimer);
    const note = document.createElement('div');
    note.className = 'mermaid-notice';
    note.setAttribute('role', 'status');
    note.textContent = text;
    area.appendChild(note);
    noticeTimer = setTimeout(() => note.remove(), NOTICE_MS);
  };

  const showSvg = (svgText: string) => {
    const holder = document.createElement('div');
    holder.className = 'mermaid-svg';
    holder.innerHTML = svgText;
    const svg = () => holder.querySelector('svg');
    const toolbar = document.createElement('div');
    toolbar.className = 'mermaid-toolbar';
    if (!android) {
      toolbar.appendChild(
        button(translateNow('ui.copy'), translateNow('ui.copy_as_png'), () => {
          const shown = svg();
          if (shown) void copyDiagram(shown, svgText).then(notice);
        }),
      );
    }
    toolbar.appendChild(
      button(translateNow('ui.save'), translateNow('ui.save_as_png_or_svg'), () => {
        const shown = svg();
        if (shown) void saveDiagram(shown, svgText).then(notice);
      }),
    );
    toolbar.appendChild(
      button('↻', translateNow('ui.re_render_diagram'), () => {
        media.diagrams.delete(source);
        void render();
      }),
    );
    area.replaceChildren(toolbar, holder);
  };

  const showError = (text: string) => {
    const box = document.createElement('div');
    box.className = 'mermaid-error';
    const words = document.createElement('span');
    words.textContent = text;
    box.append(
      words,
      button(translateNow('ui.retry_ba143d'), null, () => void render()),
    );
    area.replaceChildren(box);
  };

  const render = async () => {
    const loading = document.createElement('div');
    loading.className = 'mermaid-loading';
    loading.textContent = translateNow('ui.rendering_diagram');
    area.replaceChildren(loading);
    const renderer = await component();
    if (!renderer) {
      showError(translateNow('error.mermaidLibrary'));
      return;
    }
    try {
      const valid = await renderer.parse(source, { suppressErrors: true });
      if (valid === false) {
        showError(translateNow('error.mermaidSyntax'));
        return;
      }
      const { svg } = await renderer.render(media.nextDiagramId(), source);
      media.diagrams.set(source, svg);
      if (area.isConnected) showSvg(svg);
    } catch (error) {
      showError(
        translateNow('error.render', {
          error: error instanceof Error ? error.message : String(error),
        }),
      );
    }
  };

  redraws.set(area, () => void render());
  const cached = media.diagrams.get(source);
  if (cached !== undefined) showSvg(cached);
  else area.appendChild(button(translateNow('ui.render_diagram'), null, () => void render()));
  return area;
}

function decorationsFor(editor: Editor, doc: PMNode): DecorationSet {
  return DecorationSet.create(
    doc,
    diagramSources(doc).map(({ pos, source }) =>
      Decoration.widget(pos, () => diagramArea(editor, source), {
        side: -1,
        key: `mermaid:${source}`,
        ignoreSelection: true,
        stopEvent: () => true,
      }),
    ),
  );
}

const key = new PluginKey<DecorationSet>('mermaidRendererOptIn');
const REBUILD = 'mermaidRebuild';

/** The diagram areas after `mermaid` code blocks. */
export const MermaidRendererOptIn = Extension.create({
  name: 'mermaidRendererOptIn',
  addProseMirrorPlugins() {
    const editor = this.editor;
    let timer: ReturnType<typeof setTimeout> | null = null;
    return [
      new Plugin<DecorationSet>({
        key,
        state: {
          init: (_config, state) => decorationsFor(editor, state.doc),
          apply: (tr, old, _before, after) => {
            if (tr.getMeta(REBUILD) === true) return decorationsFor(editor, after.doc);
            return tr.docChanged ? old.map(tr.mapping, tr.doc) : old;
          },
        },
        props: { decorations: (state) => key.getState(state) },
        view: (view) => {
          // A drawn diagram has the theme's colours baked in; draw the shown ones again.
          let dark = isDark();
          const themes = new MutationObserver(() => {
            if (isDark() === dark) return;
            dark = isDark();
            editorMedia(editor).diagrams.clear();
            for (const area of view.dom.querySelectorAll('.mermaid-diagram')) {
              if (area.querySelector('.mermaid-svg')) redraws.get(area)?.();
            }
          });
          themes.observe(document.documentElement, {
            attributes: true,
            attributeFilter: ['class'],
          });
          return {
            update: (_view: EditorView, before: EditorState) => {
              if (view.state.doc === before.doc) return;
              if (timer) clearTimeout(timer);
              timer = setTimeout(() => {
                timer = null;
                if (!view.isDestroyed) view.dispatch(view.state.tr.setMeta(REBUILD, true));
              }, REBUILD_DELAY_MS);
            },
            destroy: () => {
              themes.disconnect();
              if (timer) clearTimeout(timer);
            },
          };
        },
      }),
    ];
  },
});
