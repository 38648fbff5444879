// The tasks view's rows outlive the view within one vault, so opening it again draws the rows it
// last showed at once, sorted, while its full load runs. While the view is closed the kept rows
// still follow the vault: removals take their rows out, and the notes that changed are
// remembered, to be fetched alone when the view opens again.
import { LifetimeListener } from '$lib/events';
import type { FileChangedEvent } from '$lib/records';
import { errorText } from '$lib/shell';
import { SortedSelection, TaskRows, isUnder, sameVault } from './tasksModel';

/** What the view keeps of one vault between its openings. */
export class KeptRows {
  readonly model = new TaskRows();
  // The sorted selections live with the rows whose revisions they count.
  readonly list = new SortedSelection();
  readonly undated = new SortedSelection();
  /** Whether a full answer was applied, so the rows stand for the vault. */
  loaded = false;
  /** Notes changed while the view was closed. */
  readonly changedWhileClosed = new Set<string>();
}

/** The kept rows, the one subscription to file changes, and the open view's handler. */
export class KeptTasks {
  private vault: string | null = null;
  private kept = new KeptRows();
  private handler: ((change: FileChangedEvent) => void) | null = null;
  private listener: LifetimeListener | null = null;

  /**
   * The rows of `vault` for a view that opens; rows of another vault are dropped. File changes
   * go to `onChange` until `close`.
   */
  open(vault: string | null, onChange: (change: FileChangedEvent) => void): KeptRows {
    if (!sameVault(vault, this.vault)) {
      this.vault = vault;
      this.kept = new KeptRows();
    }
    this.handler = onChange;
    this.listener ??= new LifetimeListener(
      'file-changed',
      (event) => this.onFileChanged(event.payload),
      (error) => console.error('Failed to follow file changes:', errorText(error)),
    );
    return this.kept;
  }

  /** The view went; changes are kept track of until it opens again. */
  close(onChange: (change: FileChangedEvent) => void): void {
    if (this.handler === onChange) this.handler = null;
  }

  /** Drops the rows and the subscription (tests start from nothing). */
  forget(): void {
    this.listener?.dispose();
    this.listener = null;
    this.handler = null;
    this.vault = null;
    this.kept = new KeptRows();
  }

  private onFileChanged(change: FileChangedEvent): void {
    if (this.handler) {
      this.handler(change);
      return;
    }
    if (!sameVault(change.vault_path, this.vault)) return;
    const { model, changedWhileClosed } = this.kept;
    if (change.event_type === 'remove') {
      model.remove(change.path);
      for (const path of changedWhileClosed) {
        if (isUnder(path, change.path)) changedWhileClosed.delete(path);
      }
    } else if (change.note) {
      changedWhileClosed.add(change.note.path);
    }
    // Anything else (folders, renames) waits for the full load the view starts when it opens.
  }
}

/** The one store of kept rows of this window. */
export const keptTasks = new KeptTasks();
