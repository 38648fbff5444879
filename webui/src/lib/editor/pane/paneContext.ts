// What the pane's wiring modules share of the editor pane: its editors, its open note and its
// rules for editing. The pane builds one and hands it to each module that wires a job.
import type { TaskItem } from '$lib/records';
import type { RenderContext } from '../markdown/renderNoteHtml';
import type { SaveController } from '../session/saveController';
import type { SourceEditor } from '../source/sourceEditor';
import type { NoteTitles } from './noteTitles';
import type { RichEditor } from './richEditor';

export interface PaneContext {
  alive(): boolean;
  vault(): string | null;
  wikiLinks(): boolean;
  /** The rich editor, while rich mode shows a note. */
  rich(): RichEditor | null;
  readonly source: SourceEditor;
  readonly titles: NoteTitles;
  /** The save controller; made after the context, since its host uses it. */
  saver(): SaveController;
  /** The path whose text the editors hold; "" when none. */
  loadedPath(): string;
  /** The open note's load count; a change means another note (or the same one again) loaded. */
  loadCount(): number;
  /** Free for the pane's own changes (menus, toolbar, dialogs), which wait for a move too. */
  editable(): boolean;
  inTrash(path: string | null): boolean;
  renderContext(): RenderContext;
  /** The current Markdown body, with a hidden title heading put back. */
  currentBody(): string;
  /** The line break the text editor's text lacks from its file, put back on a save: '' once
   * the text was put there whole from elsewhere. */
  setSourceEnding(ending: string): void;
  /** Gives editing to the editors, or takes it away, as the pane's state says. */
  applyEditable(): void;
  loadNote(path: string, content: string, task?: TaskItem | null, keepReadOnly?: boolean): void;
}
