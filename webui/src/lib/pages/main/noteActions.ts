// The note actions of the phone and tablet header: which ones show, and the sync action's words.
import type { SyncState } from '$lib/stores';

export type NoteActionId = 'pin' | 'quickaccess' | 'outline' | 'history' | 'graph' | 'ai' | 'sync';

export interface NoteActionConditions {
  wikiLinks: boolean;
  aiProvider: boolean;
  webdav: boolean;
}

/** The actions shown, in their order. */
export function visibleNoteActions(when: NoteActionConditions): NoteActionId[] {
  const out: NoteActionId[] = ['pin', 'quickaccess', 'outline', 'history'];
  if (when.wikiLinks) out.push('graph');
  if (when.aiProvider) out.push('ai');
  if (when.webdav) out.push('sync');
  return out;
}

export interface SyncWords {
  label: string;
  tooltip: string;
  error: string | null;
}

/** The sync action's label and tooltip keys for the sync state. */
export function syncWords(state: Pick<SyncState, 'running' | 'error'>): SyncWords {
  if (state.running) return { label: 'ui.syncing', tooltip: 'ui.syncing', error: null };
  if (state.error)
    return { label: 'ui.sync_error_retry', tooltip: 'ui.sync_error', error: state.error };
  return { label: 'ui.sync_now', tooltip: 'ui.sync_now', error: null };
}

/** The item an arrow, Home or End key moves to in a menu that wraps around. */
export function menuKeyTarget(key: string, focused: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    case 'ArrowDown':
      return focused < 0 ? 0 : (focused + 1) % count;
    case 'ArrowUp':
      return focused < 0 ? count - 1 : (focused - 1 + count) % count;
    default:
      return null;
  }
}

/** What the actions ask of the editor pane; members it does not have are skipped. */
export interface NoteActionsEditor {
  markEdited(): void;
  toggleOutlinePanel?(): void;
  toggleHistoryPanel?(): void;
  triggerAiMenu?(): void;
}
