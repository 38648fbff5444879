// The open note follows renames and moves by the core; an unsaved draft keeps its edits and the
// caret stays where the person left it.
import { get } from 'svelte/store';
import * as commands from '$lib/commands';
import { eventMatchesVault } from '$lib/events';
import { navHistory } from '$lib/navHistory';
import { errorText } from '$lib/shell';
import { activeNote, activeNotePath, editorDirty, sourceMode } from '$lib/stores';
import { RelocationFollower, rewriteRichDraft, sourceLinkRewrite } from '../tools/relocation';
import type { Capture } from '../session/EditorSession';
import type { CaretMemory } from './caretMemory';
import type { PaneContext } from './paneContext';

export interface MoveFollowingHost {
  carets: CaretMemory;
  /** Makes `path` the loaded path before the stores name it, so they do not reload the note. */
  setLoadedPath(path: string): void;
  setTitle(title: string): void;
  moved(): void;
}

export function paneMoveFollower(
  pane: PaneContext,
  host: MoveFollowingHost,
): RelocationFollower<Capture> {
  const saver = () => pane.saver();
  return new RelocationFollower<Capture>({
    alive: () => pane.alive(),
    locked: () => get(saver().lockHeld),
    vaultMatches: (payload) => eventMatchesVault(payload, pane.vault()),
    vault: () => pane.vault(),
    openPath: () => get(activeNotePath),
    loadedPath: () => pane.loadedPath(),
    dirty: () => get(editorDirty),
    capture: () => saver().session.capture(),
    sameSession: (capture) => saver().session.isCurrentSession(capture),
    sessionRaw: () => saver().session.session.raw,
    adoptMovedRaw: (oldRaw, newRaw) => {
      if (!saver().session.adoptMovedRaw(oldRaw, newRaw)) return false;
      // The shell compares the file with this text: the core's rewrite is no outside change.
      const note = get(activeNote);
      if (note && note.raw === oldRaw) activeNote.set({ ...note, raw: newRaw });
      return true;
    },
    settled: () => saver().session.settled(),
    setRelocating: (on) => {
      if (on) host.carets.relocationStarted();
      saver().relocating = on;
      // The lock lifts with the flag: nothing else re-reads it once the move settled.
      pane.applyEditable();
      if (!on) host.carets.relocationEnded();
    },
    moveTo: (path, from, to) => {
      host.setLoadedPath(path);
      const note = get(activeNote);
      if (note) activeNote.set({ ...note, path });
      activeNotePath.set(path);
      navHistory.remap(from, to);
      host.moved();
    },
    readNote: (vault, path) => commands.readNote(vault, path),
    title: () => get(activeNote)?.meta.title ?? null,
    setTitle: (title) => host.setTitle(title),
    showRead: (note) => {
      activeNote.set(note);
      pane.loadNote(note.path, note.content);
    },
    keepRead: (note) => activeNote.set(note),
    flagExternalConflict: () => saver().flagExternalConflict(),
    conflictShown: () => saver().currentProblem?.conflict === true,
    scheduleSave: () => saver().markEdited(),
    rewriteDraft: (renames, base, asEdit) => {
      if (get(sourceMode)) {
        const result = sourceLinkRewrite(pane.source, renames, base, asEdit);
        if (asEdit && result.changed && !result.counted) saver().markEdited();
        return;
      }
      const rich = pane.rich();
      if (!rich) return;
      rewriteRichDraft(rich, renames, base, asEdit);
    },
    log: (message, error) => console.error(message, errorText(error)),
  });
}
