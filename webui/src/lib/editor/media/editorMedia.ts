// What one rich editor keeps for its math and diagrams: the caches, the visibility observer of
// formulas waiting off screen in a long note, and the diagram counter. Dropped with the editor.
import type { Editor } from '@tiptap/core';
import { MathCache } from './mathRender';

/** Formulas this far above or below the visible part of the editor body render first. */
export const LAZY_MARGIN_PX = 1000;

/** Per-editor media state. */
export class EditorMedia {
  readonly math = new MathCache();
  readonly diagrams = new Map<string, string>();
  largeDocument = false;
  private diagramCount = 0;
  private observer: IntersectionObserver | null = null;
  private readonly waiting = new Map<Element, () => void>();

  constructor(private readonly editor: Editor) {}

  /** The id of the next diagram render. */
  nextDiagramId(): string {
    this.diagramCount += 1;
    return `mermaid-${this.diagramCount}`;
  }

  /** Runs `render` once the element comes near the visible part of the editor body. */
  whenNearView(element: Element, render: () => void): void {
    const observer = this.ensureObserver();
    if (!observer) {
      render();
      return;
    }
    this.waiting.set(element, render);
    observer.observe(element);
  }

  /** Stops waiting for an element (its node view is gone). */
  forget(element: Element): void {
    if (!this.waiting.delete(element)) return;
    this.observer?.unobserve(element);
  }

  /** Whether an element still waits off screen. */
  isWaiting(element: Element): boolean {
    return this.waiting.has(element);
  }

  private ensureObserver(): IntersectionObserver | null {
    if (this.observer) return this.observer;
    if (typeof IntersectionObserver === 'undefined') return null;
    const root = this.editor.view.dom.closest('.editor-body');
    this.observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          const render = this.waiting.get(entry.target);
          this.forget(entry.target);
          render?.();
        }
      },
      { root, rootMargin: `${LAZY_MARGIN_PX}px 0px ${LAZY_MARGIN_PX}px 0px` },
    );
    return this.observer;
  }

  /** Disconnects the observer; called when the editor is destroyed. */
  dispose(): void {
    this.observer?.disconnect();
    this.observer = null;
    this.waiting.clear();
  }
}

const states = new WeakMap<Editor, EditorMedia>();

/** The media state of an editor, made on first use. */
export function editorMedia(editor: Editor): EditorMedia {
  let state = states.get(editor);
  if (!state) {
    const made = new EditorMedia(editor);
    states.set(editor, made);
    editor.on('destroy', () => {
      made.dispose();
      states.delete(editor);
    });
    state = made;
  }
  return state;
}

/** The pane's large-document flag: long notes render formulas only near the view. */
export function setLargeDocument(editor: Editor, large: boolean): void {
  editorMedia(editor).largeDocument = large;
}
