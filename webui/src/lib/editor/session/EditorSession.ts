// One editing session per note load: counts edits, schedules the autosave and keeps saves
// strictly one after another, each expecting the file text the previous one left.

/** Autosave after this much quiet. */
export const IDLE_DELAY_MS = 3000;
/** And at the latest this long after the first unsaved edit. */
export const MAX_WAIT_MS = 10000;

/** The live state of one note load; compared by identity. */
export interface SessionRecord {
  revision: number;
  savedRevision: number;
  /** The file text as the core last returned it: the next save's `expectedRaw`. */
  raw: string;
}

/** A session and its revision at one moment. */
export interface Capture {
  record: SessionRecord;
  revision: number;
}

/** The autosave schedule and the chain of saves of one editor pane. */
export class EditorSession {
  session: SessionRecord = { revision: 0, savedRevision: 0, raw: '' };
  private tail: Promise<unknown> = Promise.resolve();
  private idleTimer: ReturnType<typeof setTimeout> | null = null;
  private maxWaitTimer: ReturnType<typeof setTimeout> | null = null;

  /** `onDue` runs the save step when a timer fires for the session that scheduled it. */
  constructor(private readonly onDue: (record: SessionRecord) => void) {}

  /** Starts a new session for a freshly loaded note. */
  start(raw: string): SessionRecord {
    this.cancelTimers();
    this.session = { revision: 0, savedRevision: 0, raw };
    return this.session;
  }

  /** Unsaved edits exist. */
  get dirty(): boolean {
    return this.session.revision !== this.session.savedRevision;
  }

  /** Counts one user edit and (re)schedules the autosave. */
  markEdited(): void {
    this.session.revision += 1;
    const record = this.session;
    const fire = () => {
      this.cancelTimers();
      if (record === this.session) this.onDue(record);
    };
    if (this.idleTimer) clearTimeout(this.idleTimer);
    this.idleTimer = setTimeout(fire, IDLE_DELAY_MS);
    this.maxWaitTimer ??= setTimeout(fire, MAX_WAIT_MS);
  }

  /** Cancels both autosave timers. */
  cancelTimers(): void {
    if (this.idleTimer) clearTimeout(this.idleTimer);
    if (this.maxWaitTimer) clearTimeout(this.maxWaitTimer);
    this.idleTimer = null;
    this.maxWaitTimer = null;
  }

  /** A timer is waiting. */
  get scheduled(): boolean {
    return this.idleTimer !== null || this.maxWaitTimer !== null;
  }

  capture(): Capture {
    return { record: this.session, revision: this.session.revision };
  }

  isCurrentSession(capture: Capture): boolean {
    return capture.record === this.session;
  }

  /** Same session and no edit since the capture. */
  isCurrent(capture: Capture): boolean {
    return capture.record === this.session && capture.revision === this.session.revision;
  }

  /** Follows a rewrite of the open note by the core; false when the file was not as expected. */
  adoptMovedRaw(oldRaw: string, newRaw: string): boolean {
    if (this.session.raw !== oldRaw) return false;
    this.session.raw = newRaw;
    return true;
  }

  /**
   * Queues a write behind every earlier save. `write` gets the `expectedRaw` when the save
   * actually starts and returns the new file text; the result is `skipped` when an earlier
   * save already covered the captured revision.
   */
  save(
    capture: Capture,
    write: (expectedRaw: string) => Promise<string>,
  ): Promise<'saved' | 'skipped'> {
    const run = async (): Promise<'saved' | 'skipped'> => {
      const record = capture.record;
      if (capture.revision <= record.savedRevision) return 'skipped';
      const raw = await write(record.raw);
      record.raw = raw;
      record.savedRevision = Math.max(record.savedRevision, capture.revision);
      return 'saved';
    };
    const result = this.tail.then(run, run);
    this.tail = result.catch(() => undefined);
    return result;
  }

  /** Waits until every save queued so far has settled. */
  settled(): Promise<void> {
    return this.tail.then(
      () => undefined,
      () => undefined,
    );
  }
}
