// Switching between rich and text editing carries the current text and the caret across.
import { tick } from 'svelte';
import { get } from 'svelte/store';
import { activeNote, editorDirty, sourceMode } from '$lib/stores';
import { mapCaretToRich, mapCaretToSource } from '../source/caretMapping';
import type { PaneContext } from './paneContext';
import type { TitleHeading } from './titleHeading';
import { hiddenEnding } from '../session/fileEnding';

export interface ModeSwitchHost {
  /** The path of a note the rich editor failed to show, or null. */
  loadFailure(): string | null;
  /** The failed note is shown in the text editor: it is the loaded note again. */
  recoverFailed(path: string): void;
  heading: TitleHeading;
  destroyRich(): void;
  /** Makes the rich editor once its element is on screen, if there is none. */
  ensureRich(): void;
  /** The body the rich editor takes once it exists. */
  setWaitingContent(content: string): void;
  scheduleStats(delay: number): void;
}

export function switchToSource(pane: PaneContext, host: ModeSwitchHost): void {
  const { source } = pane;
  const saver = pane.saver();
  const rich = pane.rich();
  const failed = host.loadFailure();
  const state = rich?.editor.state ?? null;
  let text: string;
  if (failed) {
    const note = get(activeNote);
    text = host.heading.hide(note?.content ?? '');
    pane.setSourceEnding(hiddenEnding(note?.raw ?? '', note?.content ?? ''));
    host.recoverFailed(failed);
  } else if (rich) {
    // The rich editor's text already ends as the file is to end.
    text = rich.markdown(saver.session.session.raw);
    pane.setSourceEnding('');
  } else {
    text = source.text;
  }
  const selection = state ? { anchor: state.selection.anchor, head: state.selection.head } : null;
  host.destroyRich();
  source.load(text);
  pane.applyEditable();
  const session = saver.session.session;
  const path = pane.loadedPath();
  void tick().then(() => {
    if (
      !pane.alive() ||
      session !== saver.session.session ||
      path !== pane.loadedPath() ||
      !get(sourceMode)
    )
      return;
    if (state && selection) {
      const anchor = mapCaretToSource(state.doc, selection.anchor, text);
      const head = mapCaretToSource(state.doc, selection.head, text);
      source.select(anchor, head, true);
    }
    source.focus();
  });
  host.scheduleStats(0);
}

export async function switchToRich(pane: PaneContext, host: ModeSwitchHost): Promise<void> {
  const { source } = pane;
  const saver = pane.saver();
  const text = source.text;
  // Before the text editor's code arrived nothing could move its caret from the start.
  const sel = source.editorState?.selection.main ?? { anchor: 0, head: 0 };
  const session = saver.session.session;
  const path = pane.loadedPath();
  host.setWaitingContent(host.heading.restore(text));
  await tick();
  if (
    !pane.alive() ||
    session !== saver.session.session ||
    path !== pane.loadedPath() ||
    get(sourceMode)
  )
    return;
  host.ensureRich();
  await tick();
  const rich = pane.rich();
  if (rich) {
    const { doc } = rich.editor.state;
    const anchor = mapCaretToRich(text, sel.anchor, doc);
    const head = mapCaretToRich(text, sel.head, doc);
    rich.editor.commands.setTextSelection({ from: anchor, to: head });
    rich.editor.commands.scrollIntoView();
    rich.editor.commands.focus();
  }
  if (get(editorDirty)) void saver.flushSave();
  host.scheduleStats(0);
}
