// What the pane and its tools ask of the text editor. The text editor's code comes only when a
// note is first shown in a text mode (or the idle prefetch brings it), so they reach it through
// this interface: `DeferredSource` stands in until the code has arrived.
import type { EditorState, Extension, StateEffect } from '@codemirror/state';
import type { EditorView, ViewUpdate } from '@codemirror/view';

/** Options of the live preview. */
export interface PreviewOptions {
  resolveImage?: (src: string) => string | null;
  openLink?: (target: string) => void;
}

/** The text editor as the pane drives it. */
export interface SourceEditor {
  /** The current text. */
  readonly text: string;
  /** The current state; null only while the text editor's code has not arrived. */
  readonly editorState: EditorState | null;
  /** The view, while attached. */
  readonly editorView: EditorView | null;
  /** Creates the view in the element; the returned function destroys it again. */
  attach(element: HTMLElement): () => void;
  configure(readOnly: boolean, numbers: boolean): void;
  setLabels(placeholder: string, label: string): void;
  setLivePreview(on: boolean, options?: PreviewOptions): void;
  /** Replaces the whole state: fresh undo history, not a change. */
  load(text: string): void;
  /** Replaces a range; a silent replace is programmatic and outside the undo history. */
  replace(text: string, from?: number, to?: number, silent?: boolean): void;
  select(anchor: number, head?: number, scroll?: boolean): void;
  /** Marks one range as the current search match (null clears); `select` also selects it. */
  highlight(range: { from: number; to: number } | null, select?: boolean): void;
  /** The highlighted range, or null. */
  readonly highlighted: { from: number; to: number } | null;
  focus(): void;
  undo(): boolean;
  redo(): boolean;
  /** A composition (input method) is running. */
  readonly composing: boolean;
  /** An extension that hears every update of the view. */
  updateListener(listener: (update: ViewUpdate) => void): Extension;
  /** The effects that scroll `pos` to the middle of the view. */
  centring(pos: number): StateEffect<unknown>[];
}
