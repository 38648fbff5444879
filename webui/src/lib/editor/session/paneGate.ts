// The agent edit gate's hold on the editor pane: it may freeze the pane only while it shows a
// loaded note with nothing unsaved, so an agent's edit never lands on top of a draft.
import { get } from 'svelte/store';
import * as commands from '$lib/commands';
import type { NoteContent } from '$lib/records';
import { activeNote, activeNotePath, editorDirty } from '$lib/stores';
import type { PaneContext } from '../pane/paneContext';
import { editorAcquire, registerEditorGate } from './editorGate';

/** Registers the pane with the gate; `settling` is true while a note is still coming in. */
export function registerPaneGate(pane: PaneContext, settling: () => boolean): () => void {
  const saver = () => pane.saver();
  const ready = (): boolean => {
    const composing =
      pane.rich()?.editor.view.composing === true || pane.source.editorView?.composing === true;
    return (
      pane.alive() &&
      !settling() &&
      !!get(activeNotePath) &&
      pane.loadedPath() !== '' &&
      !get(editorDirty) &&
      !saver().isMutationPending() &&
      !composing
    );
  };
  return registerEditorGate(
    editorAcquire({
      alive: () => pane.alive(),
      ready,
      openPath: () => get(activeNotePath),
      vault: () => pane.vault(),
      session: () => saver().session.session,
      dirty: () => get(editorDirty),
      beginPathMutation: () => saver().beginPathMutation(),
      readNote: (vault, path) => commands.readNote(vault, path),
      openRaw: () => get(activeNote)?.raw ?? null,
      reload: (note) => {
        const read = note as NoteContent;
        activeNote.set(read);
        pane.loadNote(read.path, read.content, null, true);
      },
      flagExternalConflict: () => saver().flagExternalConflict(),
      log: (message, error) => console.error(message, error),
    }),
    ready,
  );
}
