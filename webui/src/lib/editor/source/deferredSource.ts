// The pane's text editor before and after its code arrives. The text editor (its view, the
// Markdown language and the live preview) was about a third of the editor's code, and a note shown
// in rich mode needs none of it: until it has arrived this holds the text, the settings, the
// selection and the search mark, and hands them over when the code comes.
import type { EditorState, Extension, StateEffect } from '@codemirror/state';
import type { EditorView, ViewUpdate } from '@codemirror/view';
import { LazyLibrary } from '../model/lazyLibrary';
import type { ChangeListener } from './controller';
import type { PreviewOptions, SourceEditor } from './sourceEditor';

/** The text editor's code, imported when a note is shown in a text mode or by the prefetch. */
export const textEditorLibrary = new LazyLibrary(() => import('./textEditorParts'));

type Parts = typeof import('./textEditorParts');

interface Held {
  text: string;
  readOnly: boolean;
  numbers: boolean;
  placeholder: string | null;
  label: string | null;
  preview: { on: boolean; options: PreviewOptions } | null;
  selection: { anchor: number; head: number; scroll: boolean } | null;
  mark: { range: { from: number; to: number }; select: boolean } | null;
  focus: boolean;
}

/** The text editor as the pane holds it, whether or not its code is in. */
export class DeferredSource implements SourceEditor {
  private inner: SourceEditor | null = null;
  private held: Held = {
    text: '',
    readOnly: false,
    numbers: false,
    placeholder: null,
    label: null,
    preview: null,
    selection: null,
    mark: null,
    focus: false,
  };

  constructor(
    private readonly onChange: ChangeListener,
    private readonly library: LazyLibrary<Parts> = textEditorLibrary,
  ) {
    if (library.current) this.adopt(library.current);
    else library.onArrival((parts) => this.adopt(parts));
  }

  private adopt(parts: Parts): void {
    if (this.inner) return;
    const held = this.held;
    const inner: SourceEditor = parts.create(this.onChange);
    inner.configure(held.readOnly, held.numbers);
    if (held.placeholder !== null && held.label !== null)
      inner.setLabels(held.placeholder, held.label);
    if (held.preview) inner.setLivePreview(held.preview.on, held.preview.options);
    inner.load(held.text);
    if (held.selection) inner.select(held.selection.anchor, held.selection.head);
    if (held.mark) inner.highlight(held.mark.range);
    this.inner = inner;
  }

  /** The text editor's code has arrived: every call goes straight to it. */
  get ready(): boolean {
    return this.inner !== null;
  }

  get text(): string {
    return this.inner ? this.inner.text : this.held.text;
  }

  get editorState(): EditorState | null {
    return this.inner?.editorState ?? null;
  }

  get editorView(): EditorView | null {
    return this.inner?.editorView ?? null;
  }

  attach(element: HTMLElement): () => void {
    if (this.inner) return this.inner.attach(element);
    let detach: (() => void) | null = null;
    let cancelled = false;
    void this.library.load().then(
      () => {
        if (cancelled || !this.inner) return;
        detach = this.inner.attach(element);
        const { selection, focus } = this.held;
        if (selection?.scroll) this.inner.select(selection.anchor, selection.head, true);
        if (focus) this.inner.focus();
      },
      (error: unknown) => console.error('The text editor failed to load:', error),
    );
    return () => {
      cancelled = true;
      detach?.();
    };
  }

  configure(readOnly: boolean, numbers: boolean): void {
    if (this.inner) return this.inner.configure(readOnly, numbers);
    this.held.readOnly = readOnly;
    this.held.numbers = numbers;
  }

  setLabels(placeholder: string, label: string): void {
    if (this.inner) return this.inner.setLabels(placeholder, label);
    this.held.placeholder = placeholder;
    this.held.label = label;
  }

  setLivePreview(on: boolean, options: PreviewOptions = {}): void {
    if (this.inner) return this.inner.setLivePreview(on, options);
    this.held.preview = { on, options };
  }

  load(text: string): void {
    if (this.inner) return this.inner.load(text);
    this.held.text = text;
    this.held.selection = null;
    this.held.mark = null;
  }

  replace(text: string, from = 0, to?: number, silent = false): void {
    if (this.inner) return this.inner.replace(text, from, to, silent);
    const held = this.held.text;
    this.held.text = held.slice(0, from) + text + held.slice(to ?? held.length);
  }

  select(anchor: number, head = anchor, scroll = false): void {
    if (this.inner) return this.inner.select(anchor, head, scroll);
    this.held.selection = { anchor, head, scroll };
  }

  highlight(range: { from: number; to: number } | null, select = false): void {
    if (this.inner) return this.inner.highlight(range, select);
    this.held.mark = range ? { range, select } : null;
    if (range && select) this.held.selection = { anchor: range.from, head: range.to, scroll: true };
  }

  get highlighted(): { from: number; to: number } | null {
    return this.inner ? this.inner.highlighted : (this.held.mark?.range ?? null);
  }

  focus(): void {
    if (this.inner) return this.inner.focus();
    this.held.focus = true;
  }

  undo(): boolean {
    return this.inner?.undo() ?? false;
  }

  redo(): boolean {
    return this.inner?.redo() ?? false;
  }

  get composing(): boolean {
    return this.inner?.composing ?? false;
  }

  updateListener(listener: (update: ViewUpdate) => void): Extension {
    return this.inner?.updateListener(listener) ?? [];
  }

  centring(pos: number): StateEffect<unknown>[] {
    return this.inner?.centring(pos) ?? [];
  }
}
