// What the main page asks of the editor pane (bound with `bind:this`).
import type { SearchMatch, TaskItem } from '$lib/records';

/** A lock the editor holds until it is given back. */
export type EditorRelease = () => void | Promise<void>;

/** The editor pane's operations the main page calls. */
export interface EditorApi {
  loadNote(path: string, content: string, task?: TaskItem | null): void;
  flushSave(): Promise<boolean>;
  /**
   * Makes the rich editor ahead while no note is shown (once the first rows are drawn); resolves
   * once it is made or not needed.
   */
  makeAhead(): Promise<void>;
  forceSave(force?: boolean): Promise<boolean>;
  markEdited(): void;
  getAcceptedRaw(): string;
  flagExternalConflict(): void;
  isMutationPending(): boolean;
  beginPathMutation(): Promise<EditorRelease | null>;
  applyNativeTaskChange(path: string, action: () => Promise<unknown>): Promise<void>;
  moveOpenNoteToTrash(): Promise<boolean>;
  focusTitle(path: string): void;
  addLinkFromToolbar?(): void;
  openNoteSearch?(replace?: boolean): void;
  /** Opens the AI actions popup; false when refused (read-only, external, no editor). */
  triggerAiMenu?(): boolean;
  /** Opens or closes the version history panel. */
  toggleHistoryPanel?(): void;
  /** Scrolls to and marks a search hit's passage in the open note; stops once unwanted. */
  revealSearchHit?(target: SearchMatch, stillWanted: () => boolean): Promise<void>;
}

/** The sidebar's operations. */
export interface SidebarApi {
  refresh(): Promise<void>;
  refreshTags(): Promise<void>;
}

/** The note list's operations. */
export interface NoteListApi {
  refresh(force?: boolean): Promise<void>;
  updateNote(
    note: import('$lib/records').NoteListItem,
  ): import('$lib/records').NoteListItem | undefined;
  revealNote(path: string, token: number): Promise<boolean>;
  handleCreateNote(): Promise<void>;
}
