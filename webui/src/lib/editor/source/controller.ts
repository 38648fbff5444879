// The source editor controller: one text editor state and at most one view, with two
// reconfigurable slots (configuration, presentation). Programmatic changes carry an annotation
// so they are neither counted as the user's nor put in the undo history. The pane talks only
// to this interface, so the text modes can evolve on their own.
import {
  Annotation,
  Compartment,
  EditorSelection,
  EditorState,
  Transaction,
  type ChangeSet,
  type Extension,
  type StateEffect,
} from '@codemirror/state';
import { redo as redoCommand, undo as undoCommand } from '@codemirror/commands';
import { EditorView, type ViewUpdate } from '@codemirror/view';
import { baseExtensions, searchHighlight, setSearchHighlight } from './setup';
import type { PreviewOptions, SourceEditor } from './sourceEditor';

export type { PreviewOptions } from './sourceEditor';

const programmatic = Annotation.define<boolean>();

/** What the host learns of each change. */
export type ChangeListener = (changes: ChangeSet, byUser: boolean) => void;

/** The source editor as the pane drives it. */
export class SourceController implements SourceEditor {
  private state: EditorState;
  private view: EditorView | null = null;
  private readonly configSlot = new Compartment();
  private readonly presentationSlot = new Compartment();
  readOnly = false;
  numbers = false;
  preview = false;
  previewOptions: PreviewOptions = {};
  placeholderText = 'Start writing...';
  accessibleLabel = 'Markdown source';

  constructor(
    private readonly onChange: ChangeListener,
    private readonly presentation: (on: boolean, options: PreviewOptions) => Extension = () => [],
  ) {
    this.state = this.fresh('');
  }

  private configuration(): Extension {
    return baseExtensions.configuration({
      readOnly: this.readOnly,
      numbers: this.numbers && !this.preview,
      placeholder: this.placeholderText,
      label: this.accessibleLabel,
    });
  }

  private fresh(text: string): EditorState {
    return EditorState.create({
      doc: text,
      extensions: [
        baseExtensions.core(),
        EditorView.updateListener.of((update) => {
          if (!update.docChanged) return;
          const byUser = !update.transactions.some((tr) => tr.annotation(programmatic));
          this.onChange(update.changes, byUser);
        }),
        this.configSlot.of(this.configuration()),
        this.presentationSlot.of(this.presentation(this.preview, this.previewOptions)),
      ],
    });
  }

  /** The current text. */
  get text(): string {
    return (this.view?.state ?? this.state).doc.toString();
  }

  /** The current state. */
  get editorState(): EditorState {
    return this.view?.state ?? this.state;
  }

  /** The view, while attached. */
  get editorView(): EditorView | null {
    return this.view;
  }

  /** Creates the view in the element; the returned function destroys it again. */
  attach(element: HTMLElement): () => void {
    const view = new EditorView({ state: this.editorState, parent: element });
    this.view = view;
    const stopWatching = watchTextMetrics(() => remeasure(view));
    return () => {
      stopWatching();
      if (this.view === view) {
        this.state = view.state;
        this.view = null;
      }
      view.destroy();
    };
  }

  private reconfigure(slot: Compartment, extension: Extension): void {
    const effects = slot.reconfigure(extension);
    if (this.view) this.view.dispatch({ effects });
    else this.state = this.state.update({ effects }).state;
  }

  configure(readOnly: boolean, numbers: boolean): void {
    if (readOnly === this.readOnly && numbers === this.numbers) return;
    this.readOnly = readOnly;
    this.numbers = numbers;
    this.reconfigure(this.configSlot, this.configuration());
  }

  setLabels(placeholder: string, label: string): void {
    if (placeholder === this.placeholderText && label === this.accessibleLabel) return;
    this.placeholderText = placeholder;
    this.accessibleLabel = label;
    this.reconfigure(this.configSlot, this.configuration());
  }

  setLivePreview(on: boolean, options: PreviewOptions = {}): void {
    const same =
      on === this.preview &&
      options.resolveImage === this.previewOptions.resolveImage &&
      options.openLink === this.previewOptions.openLink;
    if (same) return;
    this.preview = on;
    this.previewOptions = options;
    const scroll = this.view?.scrollDOM.scrollTop ?? 0;
    this.reconfigure(this.presentationSlot, this.presentation(on, options));
    this.reconfigure(this.configSlot, this.configuration());
    if (this.view) this.view.scrollDOM.scrollTop = scroll;
  }

  /** Replaces the whole state: fresh undo history, not a change. */
  load(text: string): void {
    const state = this.fresh(text);
    if (this.view) this.view.setState(state);
    else this.state = state;
  }

  /** Replaces a range; a silent replace is programmatic and outside the undo history. */
  replace(text: string, from = 0, to?: number, silent = false): void {
    const end = to ?? this.editorState.doc.length;
    const spec = {
      changes: { from, to: end, insert: text },
      annotations: silent
        ? [programmatic.of(true), Transaction.addToHistory.of(false)]
        : [Transaction.userEvent.of('input')],
    };
    if (this.view) this.view.dispatch(spec);
    else this.state = this.state.update(spec).state;
  }

  select(anchor: number, head = anchor, scroll = false): void {
    const length = this.editorState.doc.length;
    const clamp = (n: number) => Math.max(0, Math.min(length, n));
    const spec = {
      selection: EditorSelection.single(clamp(anchor), clamp(head)),
      effects: scroll ? [EditorView.scrollIntoView(clamp(head), { y: 'center' })] : [],
    };
    if (this.view) this.view.dispatch(spec);
    else this.state = this.state.update(spec).state;
  }

  /** Marks one range as the current search match (null clears); `select` also selects and centres it. */
  highlight(range: { from: number; to: number } | null, select = false): void {
    const length = this.editorState.doc.length;
    const clamped = range
      ? {
          from: Math.max(0, Math.min(length, range.from)),
          to: Math.max(0, Math.min(length, range.to)),
        }
      : null;
    const spec = {
      effects: [
        setSearchHighlight.of(clamped),
        ...(clamped && select ? [EditorView.scrollIntoView(clamped.from, { y: 'center' })] : []),
      ],
      ...(clamped && select ? { selection: EditorSelection.single(clamped.from, clamped.to) } : {}),
    };
    if (this.view) this.view.dispatch(spec);
    else this.state = this.state.update(spec).state;
  }

  /** The highlighted range, or null. */
  get highlighted(): { from: number; to: number } | null {
    const cursor = this.editorState.field(searchHighlight).iter();
    return cursor.value ? { from: cursor.from, to: cursor.to } : null;
  }

  focus(): void {
    this.view?.focus();
  }

  undo(): boolean {
    return this.view ? undoCommand(this.view) : false;
  }

  redo(): boolean {
    return this.view ? redoCommand(this.view) : false;
  }

  /** A composition (input method) is running. */
  get composing(): boolean {
    return this.view?.composing ?? false;
  }

  updateListener(listener: (update: ViewUpdate) => void): Extension {
    return EditorView.updateListener.of(listener);
  }

  centring(pos: number): StateEffect<unknown>[] {
    return [EditorView.scrollIntoView(pos, { y: 'center' })];
  }
}

// The editor caches line heights and character widths; a theme, a font setting (both land on
// the document element's class or style) or a web font arriving late makes them stale.
function watchTextMetrics(remeasure: () => void): () => void {
  const observer = new MutationObserver(remeasure);
  observer.observe(document.documentElement, {
    attributes: true,
    attributeFilter: ['class', 'style'],
  });
  const fonts = document.fonts as FontFaceSet | undefined;
  fonts?.addEventListener?.('loadingdone', remeasure);
  return () => {
    observer.disconnect();
    fonts?.removeEventListener?.('loadingdone', remeasure);
  };
}

// The component has no public call that drops its cached metrics; it sets this flag itself when
// the fonts it started with are ready.
function remeasure(view: EditorView): void {
  const state = (view as unknown as { viewState?: { mustMeasureContent?: unknown } }).viewState;
  if (state && 'mustMeasureContent' in state) state.mustMeasureContent = 'refresh';
  view.requestMeasure();
}
