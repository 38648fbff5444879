// The vault's note titles for wiki links, kept in step with `file-changed` events so that a
// burst of file events costs at most one reload per 250 ms, and the notes a burst names are
// taken into the list together, once the burst's events have run.
import type { FileChangedEvent } from '$lib/records';
import type { WikiTitle } from '../markdown/inlineRules';
import { vaultRelative } from './noteRules';

type Loader = (vault: string) => Promise<WikiTitle[]>;

// How long the events of a burst gather before they are taken into the list (sooner when it is
// read): each take walks the whole list, 100,000 titles in a large vault.
const QUEUE_MS = 50;

/** The note-title list of the active vault. */
export class NoteTitles {
  vault: string | null = null;
  private current: WikiTitle[] = [];
  private loading: Promise<WikiTitle[]> | null = null;
  private pending: FileChangedEvent[] = [];
  private queued: FileChangedEvent[] = [];
  private queueTimer: ReturnType<typeof setTimeout> | null = null;
  private reloadTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly loader: Loader,
    private readonly onChange: (list: WikiTitle[]) => void = () => undefined,
    private readonly log: (message: string, error: unknown) => void = () => undefined,
  ) {}

  /** The titles, with every file event heard so far. */
  get list(): WikiTitle[] {
    this.takeQueued();
    return this.current;
  }

  /** Loads the list for a vault; a load already running for it is reused. */
  load(vault: string): Promise<WikiTitle[]> {
    if (this.loading && this.vault === vault) return this.loading;
    if (vault === this.vault) this.takeQueued();
    else this.dropQueued();
    this.vault = vault;
    this.pending = [];
    const run = this.loader(vault).then(
      (list) => {
        if (this.loading !== run) return list;
        this.loading = null;
        const next = this.applyAll(list, this.pending);
        this.pending = [];
        this.setList(next);
        return next;
      },
      (error: unknown) => {
        if (this.loading === run) this.loading = null;
        this.log('Failed to load note titles:', error);
        return this.current;
      },
    );
    this.loading = run;
    return run;
  }

  private setList(list: WikiTitle[]): void {
    this.current = list;
    this.onChange(list);
  }

  // The events in order, as one pass over the list: an entry goes when an event names its note
  // or removes its folder, and each note an event names comes at the end, as the last event
  // about it left it.
  private applyAll(list: readonly WikiTitle[], events: readonly FileChangedEvent[]): WikiTitle[] {
    const vault = this.vault;
    if (!vault || events.length === 0) return [...list];
    const named = new Set<string>();
    const folders: string[] = [];
    const appended = new Map<string, WikiTitle>();
    for (const event of events) {
      if (event.note) {
        const path = (event.note.relative_path || vaultRelative(vault, event.path)).replace(
          /\\/g,
          '/',
        );
        named.add(path);
        appended.delete(path);
        appended.set(path, { path, title: event.note.meta.title });
      } else if (event.event_type === 'remove') {
        const path = vaultRelative(vault, event.path);
        named.add(path);
        folders.push(`${path}/`);
        appended.delete(path);
        for (const key of appended.keys()) if (key.startsWith(`${path}/`)) appended.delete(key);
      }
    }
    const kept = list.filter(
      (entry) => !named.has(entry.path) && !folders.some((folder) => entry.path.startsWith(folder)),
    );
    return [...kept, ...appended.values()];
  }

  private takeQueued(): void {
    if (this.queueTimer) clearTimeout(this.queueTimer);
    this.queueTimer = null;
    if (this.queued.length === 0) return;
    const events = this.queued;
    this.queued = [];
    this.setList(this.applyAll(this.current, events));
  }

  private dropQueued(): void {
    if (this.queueTimer) clearTimeout(this.queueTimer);
    this.queueTimer = null;
    this.queued = [];
  }

  /** Follows one file event of the active vault. */
  handle(event: FileChangedEvent): void {
    if (!this.vault) return;
    const reloadWhole =
      !event.note && !(event.event_type === 'remove' && /\.md$/i.test(event.path));
    if (event.note || event.event_type === 'remove') {
      if (this.loading) {
        this.pending.push(event);
      } else {
        this.queued.push(event);
        this.queueTimer ??= setTimeout(() => this.takeQueued(), QUEUE_MS);
      }
    }
    if (reloadWhole) {
      if (this.reloadTimer) clearTimeout(this.reloadTimer);
      this.reloadTimer = setTimeout(() => {
        this.reloadTimer = null;
        if (this.vault) void this.reload(this.vault);
      }, 250);
    }
  }

  private reload(vault: string): Promise<WikiTitle[]> {
    this.loading = null;
    return this.load(vault);
  }

  dispose(): void {
    this.dropQueued();
    if (this.reloadTimer) clearTimeout(this.reloadTimer);
  }
}
