// The old paths of notes renamed in their folder, as `vault-path-moved` announced them. The
// watcher reports such a path gone a moment later; the page already follows the rename (the
// list takes the answer, the new path's event brings the note), and the folder's note count and
// the tags stay as they were, so that removal needs no full re-read of the vault (at 100,000
// notes, seconds of reading). A move to another folder or a notebook's rename still refreshes.
import { sameTagSet } from '$lib/components/notelist/viewKeys';
import type { VaultPathMovedEvent } from '$lib/events';
import type { FileChangedEvent, NoteListItem } from '$lib/records';

// Long enough for the watcher's burst after a large rename on a loaded machine; a path removed
// later by another program is refreshed for as usual.
const KEEP_MS = 120_000;

const slash = (path: string) => path.replace(/\\/g, '/');
const folderOf = (path: string) => slash(path).replace(/\/[^/]*$/, '');

export class RenamedAway {
  private readonly gone = new Map<string, number>();

  constructor(private readonly now: () => number = () => Date.now()) {}

  /** Takes one `vault-path-moved` of the page's vault. */
  moved(event: VaultPathMovedEvent): void {
    // Only a note's move carries its titles; a notebook's leaves them out.
    const note = event.old_title != null || event.new_title != null;
    if (!note || folderOf(event.old_path) !== folderOf(event.new_path)) return;
    this.gone.set(slash(event.old_path), this.now() + KEEP_MS);
  }

  /**
   * Whether a file event is the watcher's report of a renamed note's old path being gone.
   * Each path is recognised once; a note seen there again forgets it.
   */
  expected(change: Pick<FileChangedEvent, 'event_type' | 'path' | 'note'>): boolean {
    const path = slash(change.path);
    const until = this.gone.get(path);
    if (until === undefined) return false;
    this.gone.delete(path);
    return change.note === null && change.event_type === 'remove' && until >= this.now();
  }
}

/**
 * What a file event asks of the page's lists: a full re-read when it names a path the page
 * knew nothing about, or no note where one was (unless a rename took it away), the tags alone
 * when a known note's tags changed, else nothing.
 */
export function refreshFor(
  change: Pick<FileChangedEvent, 'event_type' | 'path' | 'note'>,
  previous: NoteListItem | null | undefined,
  renamed: RenamedAway,
): 'full' | 'tags' | null {
  const expected = renamed.expected(change);
  if (!change.note) return expected ? null : 'full';
  if (!previous) return 'full';
  return sameTagSet(previous.meta.tags, change.note.meta.tags) ? null : 'tags';
}
