// The state of a note's version history panel over the session the editor hands it: the list,
// the selected version and its text, storing the current state, restoring. The session checks
// that the editor still shows its note; a request counter here drops replies that a newer
// request or closing the panel made stale.
import type { VersionInfo } from '$lib/records';

/** The editor's side of one opening of the panel (the editor hooks build it). */
export interface VersionSession {
  vaultPath: string | null;
  noteId: string | null;
  /** The note's text when the panel opened; the changes are shown against it. */
  currentText: string;
  loadVersions(): Promise<{ versions: VersionInfo[] } | { error: string }>;
  loadVersion(timestamp: string): Promise<{ raw: string } | { error: string }>;
  canRestore(): boolean;
  /** Puts the version's body into the editor after confirming over a draft; true when done. */
  restore(raw: string): Promise<boolean>;
  /** Saves, then stores the current state as a version; null when done, else the message. */
  saveVersion(): Promise<string | null>;
  close(): void;
  readonly closed: boolean;
}

export class VersionHistory {
  versions = $state<VersionInfo[]>([]);
  selected = $state<VersionInfo | null>(null);
  text = $state<string | null>(null);
  listLoading = $state(false);
  textLoading = $state(false);
  listError = $state<string | null>(null);
  textError = $state<string | null>(null);
  /** Bumped when the editor may have changed, so `mayRestore` is read again. */
  private tick = $state(0);
  private requests = 0;

  constructor(private readonly session: VersionSession) {}

  get base(): string {
    return this.session.currentText;
  }

  private begin(): number {
    return ++this.requests;
  }

  private current(ticket: number): boolean {
    return ticket === this.requests && !this.session.closed;
  }

  private reset(): void {
    this.versions = [];
    this.selected = null;
    this.text = null;
    this.listLoading = false;
    this.textLoading = false;
    this.listError = null;
    this.textError = null;
  }

  /** Loads the list and selects `keep` when it is still there, else the newest version. */
  async loadList(keep: string | null = null): Promise<void> {
    const ticket = this.begin();
    this.reset();
    this.listLoading = true;
    const result = await this.session.loadVersions();
    if (!this.current(ticket)) return;
    this.listLoading = false;
    if ('error' in result) {
      console.error('Failed to load versions:', result.error);
      this.listError = result.error;
      return;
    }
    this.versions = result.versions;
    const chosen = result.versions.find((v) => v.timestamp === keep) ?? result.versions[0];
    if (chosen) await this.select(chosen);
  }

  /** Selects a version and loads its text. */
  async select(version: VersionInfo): Promise<void> {
    if (!this.session.noteId || !this.session.vaultPath) return;
    const ticket = this.begin();
    this.selected = version;
    this.text = null;
    this.textError = null;
    this.textLoading = true;
    const result = await this.session.loadVersion(version.timestamp);
    if (!this.current(ticket)) return;
    this.textLoading = false;
    if ('error' in result) {
      console.error('Failed to load version:', result.error);
      this.textError = result.error;
    } else {
      this.text = result.raw;
    }
    this.tick++;
  }

  /** Reloads the selected version, or the list when none is selected. */
  retry(): void {
    if (this.selected && !this.listError) void this.select(this.selected);
    else void this.loadList();
  }

  /** A version's text is loaded and the editor may take it. */
  get mayRestore(): boolean {
    void this.tick;
    return this.text !== null && !this.session.closed && this.session.canRestore();
  }

  /** Saves pending edits, stores the note as it is on disk as a version and reloads the list. */
  async storeVersion(): Promise<void> {
    const before = this.requests;
    const failure = await this.session.saveVersion();
    if (failure !== null) {
      console.error('Failed to create version:', failure);
      return;
    }
    if (before === this.requests && !this.session.closed) {
      await this.loadList(this.selected?.timestamp ?? null);
    }
  }

  /** Puts the selected version's body into the editor; the session closes the panel. */
  async restore(): Promise<void> {
    const text = this.text;
    if (text === null || !this.mayRestore) return;
    try {
      await this.session.restore(text);
    } catch (error) {
      console.error('Failed to restore version:', error);
    }
  }

  /** Closes the panel; late replies are dropped. */
  close(): void {
    this.requests++;
    this.session.close();
  }
}
