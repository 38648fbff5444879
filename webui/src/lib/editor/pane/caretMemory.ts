// The caret of a focused body across a reload of the same note (an outside change, a rename,
// a move by the core): typing goes on where it was.
import type { RichEditor } from './richEditor';
import type { SourceEditor } from '../source/sourceEditor';

export interface Caret {
  anchor: number;
  head: number;
  /** The pane's load count when the caret was taken. */
  count: number;
}

export interface CaretHost {
  sourceMode(): boolean;
  source: SourceEditor;
  rich(): RichEditor | null;
  loadCount(): number;
  /** Whether a caret may be put back: the pane is alive, editable and shows a note. */
  canRestore(): boolean;
}

export class CaretMemory {
  private following = false;
  // Taken when a followed move reloaded the note; put back once the move settled.
  private relocation: Caret | null = null;

  constructor(private readonly host: CaretHost) {}

  /** The caret, when the body has the focus. */
  whileFocused(): Caret | null {
    const count = this.host.loadCount();
    if (this.host.sourceMode()) {
      const view = this.host.source.editorView;
      if (!view?.hasFocus) return null;
      const { anchor, head } = view.state.selection.main;
      return { anchor, head, count };
    }
    const rich = this.host.rich();
    if (!rich?.editor.view.hasFocus()) return null;
    const { anchor, head } = rich.editor.state.selection;
    return { anchor, head, count };
  }

  /**
   * The caret to put back after the same note is loaded again, or null. While a move is
   * followed it is kept for `relocationEnded` instead, and taken only now: keys typed or caret
   * moves made since the move began must not be undone by an older caret.
   */
  beforeReload(): Caret | null {
    const caret = this.whileFocused();
    if (!this.following) return caret;
    this.relocation = caret;
    return null;
  }

  relocationStarted(): void {
    this.following = true;
    this.relocation = null;
  }

  relocationEnded(): void {
    const caret = this.relocation;
    this.following = false;
    this.relocation = null;
    // Without a reload the editor kept its own caret. The move's reload counts one navigation;
    // any other navigation lost the caret's note.
    if (caret && this.host.loadCount() - caret.count === 1) this.restore(caret);
  }

  restore(caret: { anchor: number; head: number }): void {
    if (!this.host.canRestore()) return;
    const { source } = this.host;
    if (this.host.sourceMode()) {
      const length = source.text.length;
      source.select(Math.min(caret.anchor, length), Math.min(caret.head, length), true);
      source.focus();
      return;
    }
    const rich = this.host.rich();
    if (!rich) return;
    const size = rich.editor.state.doc.content.size;
    // A reload under the focus drops the page's selection while the editor's own stays put, so
    // the editor would not draw it again: give the focus back afresh. In the same task: the
    // editor's focus command waits a frame, and a key typed in that frame was lost.
    const { view } = rich.editor;
    if (view.hasFocus()) view.dom.blur();
    rich.editor.commands.setTextSelection({
      from: Math.min(caret.anchor, size),
      to: Math.min(caret.head, size),
    });
    view.focus();
    rich.editor.commands.scrollIntoView();
  }
}
