// The per-vault interface state kept in the vault: every layout change schedules one save a
// second later, and closing the window or leaving the vault saves at once.
export const SAVE_DELAY_MS = 1000;

/** What the saver needs from the page. */
export interface StateSaveHost {
  vault: string;
  isCurrent(): boolean;
  /** False until the page has applied the saved state, so the reset values never overwrite it. */
  started(): boolean;
  /** True while the remembered note is being reopened. */
  restoring(): boolean;
  openNotePath(): string | null;
  /** Writes the collected state into the vault. */
  write(): Promise<unknown>;
}

export class VaultStateSaver {
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly host: StateSaveHost) {}

  schedule(): void {
    if (!this.host.isCurrent() || !this.host.started()) return;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.saveNow();
    }, SAVE_DELAY_MS);
  }

  async saveNow(): Promise<void> {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (!this.host.isCurrent() || !this.host.vault || !this.host.started()) return;
    // Saving before the remembered note is back would forget it.
    if (this.host.restoring() && this.host.openNotePath() === null) return;
    await this.host.write().catch(() => {});
  }

  dispose(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
