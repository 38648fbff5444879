// What the sidebar does to notebooks: create, rename, delete, move and reorder them (by the
// drag handle), take notes dropped from the note list, and empty the trash. The sidebar keeps
// the menus and the markup; every step here re-checks that the sidebar is still current.
import { get } from 'svelte/store';
import * as commands from '$lib/commands';
import type { NotebookNode } from '$lib/records';
import { errorText } from '$lib/shell';
import {
  activeNote,
  activeNotebook,
  activeNotePath,
  appConfig,
  collapsedNotebooks,
  notebookOrder,
  notebooks,
  notebookSortMode,
  noteOrder,
  notes,
} from '$lib/stores';
import {
  droppedNotePaths,
  dropZone,
  isInside,
  isInVaultTrash,
  nestedNotebookName,
  parentFolder,
  rewriteKeys,
  rewriteNotebook,
  rewriteNotes,
  rewritePath,
  sortNotebookTree,
  subtreeNoteCount,
} from './notebookTree';

type Release = () => void | Promise<void>;
export type DropPosition = 'above' | 'below' | 'into' | null;

/** The drop target that stands for the vault's top level. */
export const ROOT = '__root__';

/** The callbacks the main page hands the sidebar, read when an action runs. */
export interface SidebarCallbacks {
  onViewChanged: () => void;
  onBeforeNoteChange: () => Promise<boolean>;
  onBeforePathMutation: () => Promise<Release | null | undefined> | Release | null | undefined;
  onPathsMoved: (oldPath: string, newPath: string) => Promise<void> | void;
}

/** What the actions need of the sidebar that hosts them. */
export interface NotebookActionHost {
  readonly vault: string | null;
  readonly callbacks: SidebarCallbacks;
  isCurrent(): boolean;
  refresh(): Promise<void>;
  showAllNotes(): void;
  closeMenus(): void;
  /** Focuses the new-notebook field once it is drawn. */
  focusNewNotebookField(): Promise<void>;
}

function findChildren(nodes: NotebookNode[], folder: string): NotebookNode[] | null {
  for (const node of nodes) {
    if (node.path.replace(/\\/g, '/') === folder) return node.children;
    const found = findChildren(node.children, folder);
    if (found !== null) return found;
  }
  return null;
}

/**
 * The manual order after `moved` is dropped above or below `target` among `siblings` (paths in
 * their shown order); null when the target is not among them.
 */
export function reorderedPositions(
  order: Readonly<Record<string, number>>,
  siblings: readonly string[],
  moved: string,
  target: string,
  position: 'above' | 'below',
): Record<string, number> | null {
  const paths = siblings.filter((path) => path !== moved);
  const at = paths.indexOf(target);
  if (at < 0) return null;
  paths.splice(position === 'above' ? at : at + 1, 0, moved);
  const next = { ...order };
  paths.forEach((path, index) => (next[path] = index));
  return next;
}

export class NotebookActions {
  newNotebookOpen = $state(false);
  newNotebookParent = $state<NotebookNode | null>(null);
  newNotebookText = $state('');
  renamingPath = $state<string | null>(null);
  renameText = $state('');
  deleteCandidate = $state<NotebookNode | null>(null);
  dragSource = $state<string | null>(null);
  dropTarget = $state<string | null>(null);
  dropPosition = $state<DropPosition>(null);
  private committing = false;
  private removeDragListeners: (() => void) | null = null;

  constructor(private readonly host: NotebookActionHost) {}

  private get vault(): string | null {
    return this.host.vault;
  }

  private async takeRelease(): Promise<Release | null> {
    return (await this.host.callbacks.onBeforePathMutation()) ?? null;
  }

  /** Stored paths follow every rename and move. */
  private rewriteStoredPaths(from: string, to: string) {
    const vault = this.vault;
    if (vault === null) return;
    collapsedNotebooks.update((list) => list.map((path) => rewritePath(path, from, to)));
    notebookOrder.update((map) => rewriteKeys(map, from, to));
    noteOrder.update((map) => rewriteKeys(map, from, to));
    activeNotebook.update((node) => rewriteNotebook(node, vault, from, to));
    notes.update((list) => rewriteNotes(list, vault, from, to));
  }

  /** Tells the page about a moved path and reloads; false once the sidebar is gone. */
  private async moved(from: string, to: string): Promise<boolean> {
    this.rewriteStoredPaths(from, to);
    await this.host.callbacks.onPathsMoved(from, to);
    if (!this.host.isCurrent()) return false;
    return true;
  }

  async emptyTrash() {
    this.host.closeMenus();
    const vault = this.vault;
    if (vault === null) return;
    const note = get(activeNote);
    const path = get(activeNotePath);
    try {
      await commands.emptyTrash(vault);
      if (!this.host.isCurrent()) return;
      if (
        get(activeNote) === note &&
        get(activeNotePath) === path &&
        path !== null &&
        isInVaultTrash(path, vault)
      ) {
        activeNote.set(null);
        activeNotePath.set('');
      }
      this.host.callbacks.onViewChanged();
    } catch (error) {
      console.error('Failed to empty trash:', error);
    }
  }

  // Create.

  async openNewNotebook(parent: NotebookNode | null) {
    this.newNotebookOpen = true;
    this.newNotebookParent = parent;
    this.newNotebookText = '';
    await this.host.focusNewNotebookField();
  }

  closeNewNotebook() {
    this.newNotebookOpen = false;
    this.newNotebookParent = null;
    this.newNotebookText = '';
  }

  async createNotebook() {
    const vault = this.vault;
    if (vault === null) return;
    const text = this.newNotebookText.trim();
    if (text === '') return;
    const parent = this.newNotebookParent;
    const name = parent !== null ? text : nestedNotebookName(text);
    if (name === null) return;
    try {
      // The core makes one folder per call, so a nested path is made level by level; a level
      // that exists already is simply entered.
      const pieces = parent !== null ? [name] : name.split('/');
      let under = parent?.relative_path ?? null;
      for (const [index, piece] of pieces.entries()) {
        const last = index === pieces.length - 1;
        try {
          await commands.createNotebook(vault, under, piece);
        } catch (error) {
          if (last || errorText(error) !== 'Notebook already exists') throw error;
        }
        if (!this.host.isCurrent()) return;
        under = under === null ? piece : `${under}/${piece}`;
      }
      this.closeNewNotebook();
      await this.host.refresh();
    } catch (error) {
      console.error('Failed to create notebook:', error);
    }
  }

  newNotebookKey(event: KeyboardEvent) {
    if (event.key === 'Enter') {
      event.preventDefault();
      void this.createNotebook();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      this.closeNewNotebook();
    } else if (
      event.key === 'Backspace' &&
      this.newNotebookText === '' &&
      this.newNotebookParent !== null
    ) {
      event.preventDefault();
      this.newNotebookParent = null;
    }
  }

  // Rename.

  startRename(node: NotebookNode) {
    this.host.closeMenus();
    this.renamingPath = node.path;
    this.renameText = node.name;
  }

  async commitRename(node: NotebookNode) {
    const vault = this.vault;
    if (this.committing || this.renamingPath !== node.path || vault === null) return;
    const text = this.renameText.trim();
    if (text === '' || text === node.name) {
      this.renamingPath = null;
      return;
    }
    this.committing = true;
    let release: Release | null = null;
    try {
      release = await this.takeRelease();
      if (release === null || !this.host.isCurrent()) return;
      const renamed = await commands.renameNotebook(vault, node.path, text);
      if (!this.host.isCurrent()) return;
      if (!(await this.moved(node.path, renamed))) return;
      this.renamingPath = null;
      await this.host.refresh();
    } catch (error) {
      console.error('Failed to rename:', error);
    } finally {
      this.committing = false;
      await release?.();
    }
  }

  renameKey(event: KeyboardEvent, node: NotebookNode) {
    if (event.key === 'Enter') {
      event.preventDefault();
      void this.commitRename(node);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      this.renamingPath = null;
    }
  }

  // Delete.

  askDelete(node: NotebookNode) {
    this.host.closeMenus();
    if (subtreeNoteCount(node) > 0) this.deleteCandidate = node;
    else void this.deleteNotebook(node);
  }

  async deleteNotebook(node: NotebookNode) {
    this.deleteCandidate = null;
    const vault = this.vault;
    if (vault === null) return;
    try {
      const mayLeave = await this.host.callbacks.onBeforeNoteChange();
      if (mayLeave !== true || !this.host.isCurrent()) return;
      await commands.deleteNotebook(vault, node.path);
      if (!this.host.isCurrent()) return;
      if (get(activeNotebook)?.path === node.path) this.host.showAllNotes();
      await this.host.refresh();
    } catch (error) {
      console.error('Failed to delete:', error);
    }
  }

  // Moves and the manual order.

  private clearDrop() {
    this.dropTarget = null;
    this.dropPosition = null;
  }

  async moveInto(source: string, destination: string) {
    this.clearDrop();
    const vault = this.vault;
    if (vault === null) return;
    const dest = destination.replace(/\\/g, '/');
    const src = source.replace(/\\/g, '/');
    if (dest === src || isInside(dest, src) || parentFolder(src) === dest.replace(/\/+$/, ''))
      return;
    let release: Release | null = null;
    try {
      release = await this.takeRelease();
      if (release === null || !this.host.isCurrent()) return;
      const moved = await commands.moveNotebook(vault, source, destination);
      if (!this.host.isCurrent()) return;
      if (!(await this.moved(source, moved))) return;
      await this.host.refresh();
    } catch (error) {
      console.error('Failed to move notebook:', error);
    } finally {
      await release?.();
    }
  }

  async reorder(source: string, target: string, position: 'above' | 'below') {
    this.clearDrop();
    this.dragSource = null;
    const vault = this.vault;
    if (vault === null || source === target || isInside(target, source)) return;
    let release: Release | null = null;
    try {
      let moved = source;
      const targetParent = parentFolder(target);
      if (parentFolder(source) !== targetParent) {
        release = await this.takeRelease();
        if (release === null || !this.host.isCurrent()) return;
        moved = await commands.moveNotebook(vault, source, targetParent);
        if (!this.host.isCurrent()) return;
        if (!(await this.moved(source, moved))) return;
        await this.host.refresh();
        if (!this.host.isCurrent()) return;
      }
      const root = vault.replace(/\\/g, '/').replace(/\/+$/, '');
      const ordered = sortNotebookTree(get(notebooks), get(notebookSortMode), get(notebookOrder));
      const siblings =
        targetParent === root ? ordered : (findChildren(ordered, targetParent) ?? []);
      const next = reorderedPositions(
        get(notebookOrder),
        siblings.map((node) => node.path),
        moved,
        target,
        position,
      );
      if (next === null) return;
      notebookOrder.set(next);
      if (get(notebookSortMode) !== 'manual') notebookSortMode.set('manual');
    } catch (error) {
      console.error('Failed to reorder notebook:', error);
    } finally {
      await release?.();
    }
  }

  /** The drop target and zone under a point, with the exclusions of a notebook drag. */
  private hitTest(element: Element | null, clientY: number, source: string) {
    if (element?.closest('[data-nb-root]')) return { target: ROOT, position: null };
    const row = element?.closest<HTMLElement>('[data-nb-path]');
    const path = row?.dataset.nbPath;
    if (!row || !path || path === source || isInside(path, source)) return null;
    const box = row.getBoundingClientRect();
    const position = dropZone(box.height > 0 ? (clientY - box.top) / box.height : 0.5);
    if (position === 'into' && parentFolder(source) === path.replace(/\\/g, '/')) return null;
    return { target: path, position };
  }

  private showHit(element: Element | null, clientY: number, source: string) {
    const hit = this.hitTest(element, clientY, source);
    this.dropTarget = hit?.target ?? null;
    this.dropPosition = hit?.position ?? null;
  }

  private finishDrag(target: string | null, position: DropPosition, source: string) {
    this.dragSource = null;
    this.clearDrop();
    if (target === null) return;
    if (target === ROOT) {
      const root = get(appConfig)?.active_vault;
      if (root) void this.moveInto(source, root);
    } else if (position === 'above' || position === 'below') {
      void this.reorder(source, target, position);
    } else {
      void this.moveInto(source, target);
    }
  }

  /** A press on a notebook's drag handle: follows the pointer until it is released. */
  startHandleDrag(event: PointerEvent, node: NotebookNode) {
    if (event.pointerType === 'mouse' && event.button !== 0) return;
    event.stopPropagation();
    event.preventDefault();
    this.removeDragListeners?.();
    const source = node.path;
    this.dragSource = source;
    if (event.pointerType === 'touch') {
      try {
        (event.currentTarget as Element).setPointerCapture(event.pointerId);
      } catch {
        // Capture is a nicety; the window listeners still see the pointer.
      }
    }
    const move = (e: PointerEvent) => {
      e.preventDefault();
      this.showHit(document.elementFromPoint(e.clientX, e.clientY), e.clientY, source);
    };
    const end = () => {
      this.removeDragListeners?.();
      this.finishDrag(this.dropTarget, this.dropPosition, source);
    };
    window.addEventListener('pointermove', move, { passive: false });
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
    window.addEventListener('mouseup', end);
    this.removeDragListeners = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      window.removeEventListener('mouseup', end);
      this.removeDragListeners = null;
    };
  }

  // Notes dropped from the note list, and the handle drag seen as drag events.

  rowDragOver(event: DragEvent, node: NotebookNode) {
    event.preventDefault();
    if (this.dragSource !== null) {
      this.showHit(event.target as Element, event.clientY, this.dragSource);
      return;
    }
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'move';
    this.dropTarget = node.path;
    this.dropPosition = 'into';
  }

  rowDragLeave(node: NotebookNode) {
    if (this.dropTarget === node.path) this.clearDrop();
  }

  async rowDrop(event: DragEvent, node: NotebookNode) {
    event.preventDefault();
    const text = event.dataTransfer?.getData('text/plain') ?? '';
    if (this.dragSource !== null) {
      this.finishDrag(this.dropTarget, this.dropPosition, this.dragSource);
      return;
    }
    this.clearDrop();
    const vault = this.vault;
    if (vault === null) return;
    const paths = droppedNotePaths(text, node.path, vault);
    if (paths.length === 0) return;
    let release: Release | null = null;
    try {
      release = await this.takeRelease();
      if (release === null || !this.host.isCurrent()) return;
      for (const path of paths) {
        try {
          const moved = await commands.moveNote(vault, path, node.path);
          if (!this.host.isCurrent()) return;
          if (!(await this.moved(path, moved))) return;
        } catch (error) {
          console.error('Failed to move note:', path, error);
        }
      }
      if (this.host.isCurrent()) await this.host.refresh();
    } finally {
      await release?.();
    }
  }

  rootDragOver(event: DragEvent) {
    if (this.dragSource === null) return;
    event.preventDefault();
    this.dropTarget = ROOT;
    this.dropPosition = null;
  }

  rootDrop(event: DragEvent) {
    if (this.dragSource === null) return;
    event.preventDefault();
    this.finishDrag(ROOT, null, this.dragSource);
  }

  destroy() {
    this.removeDragListeners?.();
  }
}
