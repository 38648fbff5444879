// Opens the files that the command line or a second launch queued in the core, one at a time.
// A file that opened is acknowledged; one that can never open (missing, unreadable, not a note,
// refused on this host) is acknowledged too, so it cannot block the queue for ever; one that
// must wait (the open note could not be saved, the page is busy) stays queued for the next try.
import type { PendingOpenFile } from '$lib/records';

/** How an attempt to open a queued file ended. */
export type OpenAttempt = 'opened' | 'refused' | 'deferred';

/** What the loop needs from the main page. */
export interface PendingFileHooks {
  /** The page has started, is current and no vault switch runs. */
  canRun(): boolean;
  next(): Promise<PendingOpenFile | null>;
  open(path: string): Promise<OpenAttempt>;
  ack(id: number): Promise<void>;
  log(message: string, error: unknown): void;
}

export class PendingFileLoop {
  private running = false;
  private rerun = false;

  constructor(private readonly hooks: PendingFileHooks) {}

  /** Whether the loop is working through the queue now. */
  get isRunning(): boolean {
    return this.running;
  }

  /** Runs the loop, or asks the running one to go round once more. */
  async run(): Promise<void> {
    if (this.running) {
      this.rerun = true;
      return;
    }
    if (!this.hooks.canRun()) return;
    this.running = true;
    try {
      while (this.hooks.canRun()) {
        const file = await this.hooks.next();
        if (!file) break;
        const attempt = await this.hooks.open(file.path);
        if (attempt === 'deferred' || !this.hooks.canRun()) break;
        if (attempt === 'refused') {
          this.hooks.log('Dropped a file that cannot be opened:', file.path);
        }
        await this.hooks.ack(file.id);
      }
    } catch (error) {
      this.hooks.log('Failed to open pending file:', error);
    } finally {
      this.running = false;
    }
    if (this.rerun) {
      this.rerun = false;
      queueMicrotask(() => void this.run());
    }
  }
}
