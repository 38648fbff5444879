// What the note list does to notes: rename, duplicate, move, trash, restore, delete for good,
// pin, quick access and tags, one note at a time or for the selection. The list keeps the rows
// and menus; every step here re-checks that the list still belongs to its vault.
import { get } from 'svelte/store';
import * as commands from '$lib/commands';
import { t } from '$lib/i18n';
import type { NoteContent, NoteListItem, NoteMeta, TrashNotebookItem } from '$lib/records';
import {
  activeNote,
  activeNotePath,
  editorDirty,
  noteOrder,
  notes,
  quickAccessPaths,
  sortMode,
  viewMode,
} from '$lib/stores';
import { nextOrderIndex, withMovedEntry, withoutEntries } from './customOrder';

type Release = () => void | Promise<void>;

/** The callbacks the main page hands the list, read when an action runs. */
export interface NoteListCallbacks {
  onBeforeNoteSwitch: () => Promise<boolean>;
  onBeforeNoteDuplicate: () => Promise<boolean>;
  onBeforePathMutation: () => Promise<Release | null | undefined> | Release | null | undefined;
  onPathsMoved: (oldPath: string, newPath: string) => Promise<void> | void;
  onUpdateActiveNote?: (change: { pinned: boolean; tags: string[] }) => Promise<boolean>;
  onTagsChanged?: (path: string, tags: string[]) => void;
  onRefreshTags?: () => unknown;
  onNoteMoved: () => unknown;
}

/** What the actions need of the list that hosts them. */
export interface NoteActionHost {
  readonly vault: string | null;
  readonly callbacks: NoteListCallbacks;
  bound(): boolean;
  takeToken(): number;
  /** Drops every cached view, after a change the cache cannot follow. */
  forgetViews(): void;
  refresh(): Promise<void>;
  openNote(note: { path: string }): Promise<void>;
  openWithToken(path: string, token: number): Promise<boolean>;
  findEntry(path: string): NoteListItem | undefined;
  updateNote(note: NoteListItem): unknown;
  selectedPaths(): readonly string[];
  clearSelection(): void;
  closeMenus(): void;
  forgetTrashNotebook(path: string): void;
}

/** The tags shared by every one of `chosen`, in the first note's order. */
export function commonTags(chosen: readonly NoteListItem[]): string[] {
  if (chosen.length === 0) return [];
  return chosen[0]!.meta.tags.filter((tag) => chosen.every((note) => note.meta.tags.includes(tag)));
}

/** A tag as typed, in the form notes store it; null when nothing is left. */
export function typedTag(text: string): string | null {
  const tag = text.trim().toLowerCase();
  return tag === '' ? null : tag;
}

function notesByPath(): ReadonlyMap<string, NoteListItem> {
  return new Map(get(notes).map((note) => [note.path, note]));
}

function moveOrderEntry(from: string, to: string) {
  noteOrder.update((order) => withMovedEntry(order, from, to));
}

function dropOrderEntries(paths: readonly string[]) {
  noteOrder.update((order) => withoutEntries(order, paths));
}

function removeRows(paths: readonly string[]) {
  const gone = new Set(paths);
  notes.update((list) => list.filter((note) => !gone.has(note.path)));
}

function clearOpenNoteIf(paths: readonly string[]) {
  const open = get(activeNotePath);
  if (open !== null && paths.includes(open)) {
    activeNote.set(null);
    activeNotePath.set(null);
  }
}

export class NoteListActions {
  renamingPath = $state<string | null>(null);
  renameText = $state('');
  /** The tags the open tag page shows, for one note or the selection. */
  editedTags = $state<string[]>([]);
  /** Deleting for good cannot be undone, so it asks first. */
  confirmation = $state<{ message: string; action: () => Promise<void> } | null>(null);
  busyNotebook = $state<string | null>(null);
  private renaming = false;

  constructor(private readonly host: NoteActionHost) {}

  // Notes gone from the vault leave the list, its custom order, the cached views and the editor.
  private forgetNotes(paths: readonly string[]) {
    dropOrderEntries(paths);
    this.host.forgetViews();
    removeRows(paths);
    clearOpenNoteIf(paths);
  }

  private get vault(): string | null {
    return this.host.vault;
  }

  private relativePath(path: string): string {
    return path.slice(this.vault!.length + 1).replace(/\\/g, '/');
  }

  private selectedInNotes(): NoteListItem[] {
    const byPath = notesByPath();
    return this.host.selectedPaths().flatMap((path) => byPath.get(path) ?? []);
  }

  startRename(note: NoteListItem) {
    this.host.closeMenus();
    this.renamingPath = note.path;
    this.renameText = note.meta.title;
  }

  cancelRename() {
    this.renamingPath = null;
  }

  async commitRename(note: NoteListItem) {
    const vault = this.vault;
    if (this.renaming || this.renamingPath !== note.path || vault === null) return;
    const text = this.renameText.trim();
    if (text === '' || text === note.meta.title) {
      this.renamingPath = null;
      return;
    }
    this.renaming = true;
    let release: Release | null | undefined = null;
    try {
      if (get(activeNotePath) === note.path) {
        release = await this.host.callbacks.onBeforePathMutation();
        if (!release) return;
      }
      const renamed = await commands.renameNote(vault, note.path, text);
      if (!this.host.bound()) return;
      moveOrderEntry(note.path, renamed);
      this.host.forgetViews();
      this.renamingPath = null;
      notes.update((list) =>
        list.map((entry) =>
          entry.path === note.path
            ? {
                ...entry,
                path: renamed,
                relative_path: this.relativePath(renamed),
                meta: { ...entry.meta, title: text },
              }
            : entry,
        ),
      );
      await this.host.callbacks.onPathsMoved(note.path, renamed);
    } catch (error) {
      console.error('Failed to rename:', error);
    } finally {
      this.renaming = false;
      await release?.();
    }
  }

  async duplicate(note: NoteListItem) {
    this.host.closeMenus();
    const vault = this.vault;
    if (vault === null) return;
    const token = this.host.takeToken();
    try {
      if (get(activeNotePath) === note.path && get(editorDirty)) {
        if ((await this.host.callbacks.onBeforeNoteDuplicate()) !== true) {
          console.error('Failed to save note before duplicating');
          return;
        }
      }
      const copy = await commands.duplicateNote(vault, note.path);
      if (!this.host.bound()) return;
      if (get(sortMode) === 'custom') {
        noteOrder.update((order) => ({ ...order, [copy.path]: nextOrderIndex(order) }));
      }
      this.host.forgetViews();
      if (get(viewMode) !== 'quickaccess') notes.update((list) => [copy, ...list]);
      void this.host.callbacks.onNoteMoved();
      await this.host.openWithToken(copy.path, token);
    } catch (error) {
      console.error('Failed to duplicate note:', error);
    }
  }

  async moveOne(note: NoteListItem, destination: string) {
    this.host.closeMenus();
    const vault = this.vault;
    if (vault === null) return;
    let release: Release | null | undefined = null;
    try {
      if (get(activeNotePath) === note.path) {
        release = await this.host.callbacks.onBeforePathMutation();
        if (!release) return;
      }
      const moved = await commands.moveNote(vault, note.path, destination);
      if (!this.host.bound()) return;
      moveOrderEntry(note.path, moved);
      this.host.forgetViews();
      removeRows([note.path]);
      await this.host.callbacks.onPathsMoved(note.path, moved);
      void this.host.callbacks.onNoteMoved();
    } catch (error) {
      console.error('Failed to move note:', error);
    } finally {
      await release?.();
    }
  }

  async trashOne(note: NoteListItem) {
    this.host.closeMenus();
    const vault = this.vault;
    if (vault === null) return;
    try {
      if (
        get(activeNotePath) === note.path &&
        (await this.host.callbacks.onBeforeNoteSwitch()) !== true
      )
        return;
      if (!this.host.bound()) return;
      await commands.deleteNote(vault, note.path);
      if (!this.host.bound()) return;
      this.forgetNotes([note.path]);
    } catch (error) {
      console.error('Failed to delete:', error);
    }
  }

  async restoreOne(note: NoteListItem) {
    this.host.closeMenus();
    const vault = this.vault;
    if (vault === null) return;
    try {
      await commands.restoreNote(vault, note.path, null);
      if (!this.host.bound()) return;
      this.host.forgetViews();
      await this.host.refresh();
    } catch (error) {
      console.error('Failed to restore:', error);
    }
  }

  private confirmThen(message: string, action: () => Promise<void>) {
    this.host.closeMenus();
    this.confirmation = { message, action };
  }

  askDeleteForever(note: NoteListItem) {
    this.confirmThen(
      get(t)('ui.delete_permanently_this_cannot_be_undone', { value0: note.meta.title }),
      () => this.deleteForever(note),
    );
  }

  askDeleteTrashedNotebook(item: TrashNotebookItem) {
    this.confirmThen(
      get(t)('ui.delete_permanently_this_cannot_be_undone', { value0: item.name }),
      () => this.deleteTrashedNotebook(item),
    );
  }

  askBatchDeleteForever() {
    const paths = [...this.host.selectedPaths()];
    this.confirmThen(
      get(t)('ui.permanently_delete_this_cannot_be_undone', { value0: paths.length }),
      () => this.batchDeleteForever(paths),
    );
  }

  async runConfirmed() {
    const action = this.confirmation?.action;
    this.confirmation = null;
    await action?.();
  }

  cancelConfirmation() {
    this.confirmation = null;
  }

  private async deleteForever(note: NoteListItem) {
    const vault = this.vault;
    if (vault === null) return;
    try {
      await commands.permanentDelete(vault, note.path);
      if (!this.host.bound()) return;
      this.forgetNotes([note.path]);
    } catch (error) {
      console.error('Failed to delete permanently:', error);
    }
  }

  async restoreTrashedNotebook(item: TrashNotebookItem) {
    const vault = this.vault;
    if (vault === null) return;
    this.busyNotebook = item.path;
    try {
      await commands.restoreNotebook(vault, item.path);
      if (!this.host.bound()) return;
      this.host.forgetViews();
      await this.host.refresh();
    } catch (error) {
      console.error('Failed to restore notebook:', error);
    } finally {
      this.busyNotebook = null;
    }
  }

  private async deleteTrashedNotebook(item: TrashNotebookItem) {
    const vault = this.vault;
    if (vault === null) return;
    this.busyNotebook = item.path;
    try {
      await commands.permanentDelete(vault, item.path);
      if (!this.host.bound()) return;
      this.host.forgetViews();
      this.host.forgetTrashNotebook(item.path);
    } catch (error) {
      console.error('Failed to delete notebook permanently:', error);
    } finally {
      this.busyNotebook = null;
    }
  }

  async toggleQuickAccess(note: NoteListItem, add: boolean) {
    this.host.closeMenus();
    const vault = this.vault;
    if (vault === null) return;
    try {
      if (add) await commands.addQuickAccess(vault, note.relative_path);
      else await commands.removeQuickAccess(vault, note.relative_path);
      const list = await commands.getQuickAccess(vault);
      if (!this.host.bound()) return;
      quickAccessPaths.set(list.map((item) => item.relative_path));
      if (!add && get(viewMode) === 'quickaccess') {
        this.host.forgetViews();
        await this.host.refresh();
      }
    } catch (error) {
      console.error(
        add ? 'Failed to add to quick access:' : 'Failed to remove from quick access:',
        error,
      );
    }
  }

  /** Writes a change of pin or tags into one note's frontmatter. */
  private async changeMeta(path: string, change: (meta: NoteMeta) => void): Promise<void> {
    const vault = this.vault;
    if (!this.host.bound() || vault === null) return;
    const open = get(activeNote);
    const isOpen = get(activeNotePath) === path && open !== null;
    const note: NoteContent = isOpen ? open : await commands.readNote(vault, path);
    if (!this.host.bound()) return;
    const meta: NoteMeta = { ...note.meta, tags: [...note.meta.tags] };
    change(meta);
    const { onUpdateActiveNote, onTagsChanged } = this.host.callbacks;
    if (isOpen) {
      const taken = onUpdateActiveNote
        ? await onUpdateActiveNote({ pinned: meta.pinned, tags: meta.tags })
        : false;
      if (!taken) throw get(t)('error.unsaved');
    } else {
      await commands.saveNote(vault, path, meta, note.content, note.raw);
    }
    if (!this.host.bound()) return;
    const old = note.meta.tags;
    if (old.length !== meta.tags.length || old.some((tag) => !meta.tags.includes(tag))) {
      onTagsChanged?.(path, meta.tags);
    }
    const row = this.host.findEntry(path);
    if (row) {
      this.host.updateNote({ ...row, meta: { ...row.meta, pinned: meta.pinned, tags: meta.tags } });
    }
  }

  async togglePin(note: NoteListItem) {
    this.host.closeMenus();
    try {
      await this.changeMeta(note.path, (meta) => (meta.pinned = !meta.pinned));
    } catch (error) {
      console.error('Failed to toggle pin:', error);
    }
  }

  /** Starts editing one note's tags. */
  beginNoteTags(note: NoteListItem) {
    this.editedTags = [...note.meta.tags];
    void this.host.callbacks.onRefreshTags?.();
  }

  /** Starts editing the tags the selected notes share. */
  beginBatchTags() {
    void this.host.callbacks.onRefreshTags?.();
    this.editedTags = commonTags(this.selectedInNotes());
  }

  async addTagToNote(note: NoteListItem, text: string) {
    const tag = typedTag(text);
    if (tag === null || this.editedTags.includes(tag)) return;
    this.editedTags = [...this.editedTags, tag];
    const next = [...this.editedTags];
    try {
      await this.changeMeta(note.path, (meta) => (meta.tags = next));
    } catch (error) {
      console.error('Failed to save tags:', error);
    }
  }

  async removeTagFromNote(note: NoteListItem, tag: string) {
    this.editedTags = this.editedTags.filter((entry) => entry !== tag);
    const next = [...this.editedTags];
    try {
      await this.changeMeta(note.path, (meta) => (meta.tags = next));
    } catch (error) {
      console.error('Failed to save tags:', error);
    }
  }

  openInWindow(note: NoteListItem) {
    this.host.closeMenus();
    const vault = this.vault;
    if (vault === null) return;
    window.dispatchEvent(
      new CustomEvent('orvelle-open-note-window', {
        detail: { vaultPath: vault, path: note.path, title: note.meta.title },
      }),
    );
  }

  async reveal(note: NoteListItem) {
    this.host.closeMenus();
    try {
      await commands.revealFile(note.path);
    } catch (error) {
      console.error('Failed to reveal in file manager:', error);
    }
  }

  print(note: NoteListItem) {
    this.host.closeMenus();
    void this.host.openNote(note);
    setTimeout(() => window.print(), 300);
  }

  // The selection.

  async batchAddTag(text: string) {
    const tag = typedTag(text);
    if (tag === null) return;
    if (!this.editedTags.includes(tag)) this.editedTags = [...this.editedTags, tag];
    const byPath = notesByPath();
    try {
      for (const path of this.host.selectedPaths()) {
        if (byPath.get(path)?.meta.tags.includes(tag)) continue;
        await this.changeMeta(path, (meta) => {
          if (!meta.tags.includes(tag)) meta.tags.push(tag);
        });
        if (!this.host.bound()) return;
      }
    } catch (error) {
      console.error('Failed to add tag to batch:', error);
    }
  }

  async batchRemoveTag(tag: string) {
    this.editedTags = this.editedTags.filter((entry) => entry !== tag);
    try {
      for (const path of this.host.selectedPaths()) {
        await this.changeMeta(
          path,
          (meta) => (meta.tags = meta.tags.filter((entry) => entry !== tag)),
        );
        if (!this.host.bound()) return;
      }
    } catch (error) {
      console.error('Failed to remove tag from batch:', error);
    }
  }

  async batchTrash() {
    this.host.closeMenus();
    const vault = this.vault;
    if (vault === null) return;
    const paths = [...this.host.selectedPaths()];
    const open = get(activeNotePath);
    if (
      open !== null &&
      paths.includes(open) &&
      (await this.host.callbacks.onBeforeNoteSwitch()) !== true
    )
      return;
    if (!this.host.bound()) return;
    this.forgetNotes(paths);
    this.host.clearSelection();
    await Promise.all(
      paths.map((path) =>
        commands.deleteNote(vault, path).catch((error: unknown) => {
          console.error('Failed to delete:', path, error);
        }),
      ),
    );
    if (this.host.bound()) void this.host.callbacks.onNoteMoved();
  }

  async batchMove(destination: string) {
    this.host.closeMenus();
    const vault = this.vault;
    if (vault === null) return;
    const paths = [...this.host.selectedPaths()];
    let release: Release | null | undefined = null;
    try {
      const open = get(activeNotePath);
      if (open !== null && paths.includes(open)) {
        release = await this.host.callbacks.onBeforePathMutation();
        if (!release) return;
      }
      for (const path of paths) {
        try {
          const moved = await commands.moveNote(vault, path, destination);
          if (!this.host.bound()) return;
          moveOrderEntry(path, moved);
          await this.host.callbacks.onPathsMoved(path, moved);
          removeRows([path]);
        } catch (error) {
          console.error('Failed to move:', path, error);
        }
      }
      this.host.forgetViews();
      this.host.clearSelection();
      void this.host.callbacks.onNoteMoved();
    } finally {
      await release?.();
    }
  }

  async batchRestore() {
    this.host.closeMenus();
    const vault = this.vault;
    if (vault === null) return;
    const paths = [...this.host.selectedPaths()];
    this.host.forgetViews();
    this.host.clearSelection();
    await Promise.all(
      paths.map((path) =>
        commands.restoreNote(vault, path, null).catch((error: unknown) => {
          console.error('Failed to restore:', path, error);
        }),
      ),
    );
    if (!this.host.bound()) return;
    await this.host.refresh();
    void this.host.callbacks.onNoteMoved();
  }

  private async batchDeleteForever(paths: string[]) {
    const vault = this.vault;
    if (vault === null) return;
    this.forgetNotes(paths);
    this.host.clearSelection();
    await Promise.all(
      paths.map((path) =>
        commands.permanentDelete(vault, path).catch((error: unknown) => {
          console.error('Failed to delete:', path, error);
        }),
      ),
    );
  }
}
