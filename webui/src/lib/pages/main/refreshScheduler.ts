// Collapses bursts of outside changes into one refresh of the sidebar and the note list per
// quiet period. A full refresh reloads both; otherwise only the tag counts are read again.

/** What a refresh does when it runs. */
export interface RefreshTargets {
  isCurrent(): boolean;
  /** Sidebar and note list together; settles whether or not either failed. */
  full(): Promise<void>;
  tags(): Promise<void>;
  /** Phones and tablets also re-read the tags after a full refresh. */
  tagsAfterFull: boolean;
}

export class RefreshScheduler {
  private initialising = true;
  private requested = false;
  private fullRequested = false;
  private generation = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly targets: RefreshTargets,
    private readonly delayMs: number,
  ) {}

  /** Asks for a refresh; a full request wins over tag-only ones until it runs. */
  request(full: boolean): void {
    if (!this.targets.isCurrent()) return;
    this.requested = true;
    this.fullRequested ||= full;
    if (this.initialising) return;
    this.generation += 1;
    const mine = this.generation;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.run(mine), this.delayMs);
  }

  /** Ends the start: what was asked meanwhile is scheduled now. */
  finishInitialising(): void {
    if (!this.initialising) return;
    this.initialising = false;
    if (this.requested) this.request(this.fullRequested);
  }

  /** Stops a pending refresh for good. */
  dispose(): void {
    this.generation += 1;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private async run(mine: number): Promise<void> {
    this.timer = null;
    if (!this.targets.isCurrent() || mine !== this.generation) return;
    const full = this.fullRequested;
    this.requested = false;
    this.fullRequested = false;
    if (!full) {
      await this.targets.tags();
      return;
    }
    await this.targets.full();
    if (this.targets.tagsAfterFull && this.targets.isCurrent() && mine === this.generation) {
      await this.targets.tags();
    }
  }
}
