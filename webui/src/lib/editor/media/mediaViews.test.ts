import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { Editor } from '@tiptap/core';
import { schemaExtensions } from '../model/extensions';
import { renderNoteHtml } from '../markdown/renderNoteHtml';
import { setLargeDocument } from './editorMedia';
import { mathLibrary } from './mathRender';
import { setDiagramLoader, type DiagramRenderer } from './mermaidView';

const editors: Editor[] = [];

function editorFor(markdown: string, large = false): Editor {
  const element = document.createElement('div');
  element.className = 'editor-body';
  document.body.append(element);
  if (!large) {
    const editor = new Editor({
      element,
      extensions: schemaExtensions(false),
      content: renderNoteHtml(markdown),
    });
    editors.push(editor);
    return editor;
  }
  // The pane sets the flag before it puts a long note in.
  const editor = new Editor({ element, extensions: schemaExtensions(false) });
  setLargeDocument(editor, large);
  editor.commands.setContent(renderNoteHtml(markdown), { emitUpdate: false });
  editors.push(editor);
  return editor;
}

afterEach(() => {
  for (const editor of editors.splice(0)) editor.destroy();
  document.body.innerHTML = '';
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

class FakeObserver {
  static made: FakeObserver[] = [];
  observed = new Set<Element>();
  disconnected = false;
  constructor(
    readonly callback: IntersectionObserverCallback,
    readonly options: IntersectionObserverInit,
  ) {
    FakeObserver.made.push(this);
  }
  observe(el: Element) {
    this.observed.add(el);
  }
  unobserve(el: Element) {
    this.observed.delete(el);
  }
  disconnect() {
    this.disconnected = true;
  }
  show(el: Element) {
    this.callback(
      [{ target: el, isIntersecting: true } as unknown as IntersectionObserverEntry],
      this as unknown as IntersectionObserver,
    );
  }
}

describe('math views', () => {
  // With the renderer in; its late arrival is tested with the pane's lazy parts.
  beforeAll(async () => {
    await mathLibrary.load();
  });

  it('typeset display and inline math at once in a normal note', () => {
    const editor = editorFor('$$\n\\sum_{i=1}^n i\n$$\n\nInline $a^2$ here.\n');
    const block = editor.view.dom.querySelector('.math-block')!;
    const inline = editor.view.dom.querySelector('.math-inline')!;
    expect(block.querySelector('.katex-display')).not.toBeNull();
    expect(inline.querySelector('.katex')).not.toBeNull();
    expect(block.getAttribute('data-math-block')).toBe(encodeURIComponent('\\sum_{i=1}^n i'));
    expect(block.getAttribute('contenteditable')).toBe('false');
  });

  it('keep formulas of a long note as TeX until they come near the view', () => {
    FakeObserver.made = [];
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    const editor = editorFor('$$\nx+1\n$$\n\n$$\ny+2\n$$\n', true);
    const [first, second] = [...editor.view.dom.querySelectorAll('.math-block')];
    expect(first!.textContent).toBe('x+1');
    expect(first!.querySelector('.katex')).toBeNull();
    const observer = FakeObserver.made[0]!;
    expect(FakeObserver.made).toHaveLength(1);
    expect(observer.options.rootMargin).toBe('1000px 0px 1000px 0px');
    expect(observer.options.root).toBe(editor.view.dom.closest('.editor-body'));
    observer.show(first!);
    expect(first!.querySelector('.katex')).not.toBeNull();
    expect(second!.querySelector('.katex')).toBeNull();
    expect(observer.observed.has(first!)).toBe(false);
    expect(observer.observed.has(second!)).toBe(true);
    editor.destroy();
    expect(observer.disconnected).toBe(true);
  });

  it('edit a formula through the dialog opened by a double-click', async () => {
    const editor = editorFor('$$\nx\n$$\n');
    editor.view.dom
      .querySelector('.math-block')!
      .dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    await Promise.resolve();
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute('aria-label')).toBe('Edit Math Block');
    const area = dialog.querySelector('textarea')!;
    area.value = '  y^3  ';
    area.dispatchEvent(new Event('input', { bubbles: true }));
    area.dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }),
    );
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(editor.state.doc.firstChild?.attrs.tex).toBe('y^3');
    expect(editor.view.dom.querySelector('.math-block')!.getAttribute('data-math-block')).toBe(
      'y%5E3',
    );
  });
});

function fakeRenderer(valid = true): DiagramRenderer & { config: Record<string, unknown>[] } {
  const config: Record<string, unknown>[] = [];
  return {
    config,
    initialize: (c) => void config.push(c),
    parse: () => Promise.resolve(valid ? { diagramType: 'flowchart' } : false),
    render: (id) => Promise.resolve({ svg: `<svg id="${id}"><g><text>drawn</text></g></svg>` }),
  };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const areas = (editor: Editor) => [...editor.view.dom.querySelectorAll('.mermaid-diagram')];
const click = (el: Element | null | undefined) =>
  el?.dispatchEvent(new MouseEvent('click', { bubbles: true }));

describe('diagram areas', () => {
  it('come after non-blank mermaid blocks only and render nothing until asked', () => {
    const loader = vi.fn(() => Promise.resolve(fakeRenderer()));
    setDiagramLoader(loader);
    const editor = editorFor(
      '```mermaid\ngraph TD; A-->B\n```\n\n```mermaid\n   \n```\n\n```js\nx\n```\n',
    );
    expect(areas(editor)).toHaveLength(1);
    expect(areas(editor)[0]!.textContent).toBe('▶ Render diagram');
    expect(loader).not.toHaveBeenCalled();
  });

  it('render on a click with the strict configuration and keep the SVG for the editor', async () => {
    const renderer = fakeRenderer();
    setDiagramLoader(() => Promise.resolve(renderer));
    const editor = editorFor('```mermaid\ngraph TD; A-->B\n```\n');
    click(areas(editor)[0]!.querySelector('button'));
    await flush();
    const area = areas(editor)[0]!;
    expect(area.querySelector('svg')?.id).toBe('mermaid-1');
    expect(
      [...area.querySelectorAll('.mermaid-toolbar button')].map((b) => b.getAttribute('title')),
    ).toEqual(['Copy as PNG', 'Save as PNG or SVG', 'Re-render diagram']);
    expect(renderer.config[0]).toEqual({
      startOnLoad: false,
      theme: 'default',
      securityLevel: 'strict',
      fontFamily: 'inherit',
    });
    // A rebuilt area for the same source shows the kept SVG without a click.
    vi.useFakeTimers();
    editor.commands.insertContentAt(editor.state.doc.content.size, '<p>more</p>');
    vi.advanceTimersByTime(300);
    expect(areas(editor)[0]!.querySelector('svg')?.id).toBe('mermaid-1');
  });

  it('draw shown diagrams again in the new theme, leaving undrawn ones alone', async () => {
    const renderer = fakeRenderer();
    setDiagramLoader(() => Promise.resolve(renderer));
    const editor = editorFor(
      '```mermaid\ngraph TD; A-->B\n```\n\n```mermaid\ngraph LR; C-->D\n```\n',
    );
    click(areas(editor)[0]!.querySelector('button'));
    await flush();
    expect(areas(editor)[0]!.querySelector('svg')?.id).toBe('mermaid-1');
    const root = document.documentElement;
    try {
      root.classList.add('dark');
      await flush();
      expect(renderer.config.map((c) => c.theme)).toEqual(['default', 'dark']);
      expect(areas(editor)[0]!.querySelector('svg')?.id).toBe('mermaid-2');
      expect(areas(editor)[1]!.querySelector('svg')).toBeNull();
      // A theme put on again with the same darkness draws nothing.
      root.classList.remove('dark');
      root.classList.add('dark');
      await flush();
      expect(areas(editor)[0]!.querySelector('svg')?.id).toBe('mermaid-2');
      // The kept SVG is the new one: a rebuilt area shows it.
      vi.useFakeTimers();
      editor.commands.insertContentAt(editor.state.doc.content.size, '<p>more</p>');
      vi.advanceTimersByTime(300);
      expect(areas(editor)[0]!.querySelector('svg')?.id).toBe('mermaid-2');
    } finally {
      root.classList.remove('dark');
    }
  });

  it('follow an edited source 300 ms after the last change', () => {
    setDiagramLoader(() => Promise.resolve(fakeRenderer()));
    vi.useFakeTimers();
    const editor = editorFor('```mermaid\ngraph TD; A-->B\n```\n');
    editor.commands.insertContentAt(2, 'X');
    vi.advanceTimersByTime(299);
    expect((areas(editor)[0] as HTMLElement).dataset.source).toBe('graph TD; A-->B');
    vi.advanceTimersByTime(1);
    expect((areas(editor)[0] as HTMLElement).dataset.source).toBe('gXraph TD; A-->B');
  });

  it('word invalid syntax and a missing library, with a retry', async () => {
    setDiagramLoader(() => Promise.resolve(fakeRenderer(false)));
    const editor = editorFor('```mermaid\nnot a diagram\n```\n');
    click(areas(editor)[0]!.querySelector('button'));
    await flush();
    expect(areas(editor)[0]!.querySelector('.mermaid-error')?.textContent).toBe(
      'Invalid mermaid syntax.↻ Retry',
    );
    vi.spyOn(console, 'error').mockImplementation(() => {});
    setDiagramLoader(() => Promise.reject(new Error('offline')));
    click(areas(editor)[0]!.querySelector('.mermaid-error button'));
    await flush();
    expect(areas(editor)[0]!.querySelector('.mermaid-error span')?.textContent).toBe(
      'Mermaid library failed to load.',
    );
  });
});
