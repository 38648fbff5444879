// The vault's note titles for wiki links, kept in step with `file-changed` events so that a
// burst of file events costs at most one reload per 250 ms.
import type { FileChangedEvent } from '$lib/records';
import type { WikiTitle } from '../markdown/inlineRules';
import { vaultRelative } from './noteRules';

type Loader = (vault: string) => Promise<WikiTitle[]>;

/** The note-title list of the active vault. */
export class NoteTitles {
  list: WikiTitle[] = [];
  vault: string | null = null;
  private loading: Promise<WikiTitle[]> | null = null;
  private pending: FileChangedEvent[] = [];
  private reloadTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly loader: Loader,
    private readonly onChange: (list: WikiTitle[]) => void = () => undefined,
    private readonly log: (message: string, error: unknown) => void = () => undefined,
  ) {}

  /** Loads the list for a vault; a load already running for it is reused. */
  load(vault: string): Promise<WikiTitle[]> {
    if (this.loading && this.vault === vault) return this.loading;
    this.vault = vault;
    this.pending = [];
    const run = this.loader(vault).then(
      (list) => {
        if (this.loading !== run) return list;
        this.loading = null;
        let next = [...list];
        for (const event of this.pending) next = this.applyTo(next, event);
        this.pending = [];
        this.setList(next);
        return next;
      },
      (error: unknown) => {
        if (this.loading === run) this.loading = null;
        this.log('Failed to load note titles:', error);
        return this.list;
      },
    );
    this.loading = run;
    return run;
  }

  private setList(list: WikiTitle[]): void {
    this.list = list;
    this.onChange(list);
  }

  private applyTo(list: WikiTitle[], event: FileChangedEvent): WikiTitle[] {
    if (!this.vault) return list;
    if (event.note) {
      const path = (event.note.relative_path || vaultRelative(this.vault, event.path)).replace(
        /\\/g,
        '/',
      );
      const rest = list.filter((entry) => entry.path !== path);
      return [...rest, { path, title: event.note.meta.title }];
    }
    if (event.event_type === 'remove') {
      const path = vaultRelative(this.vault, event.path);
      return list.filter((entry) => entry.path !== path && !entry.path.startsWith(`${path}/`));
    }
    return list;
  }

  /** Follows one file event of the active vault. */
  handle(event: FileChangedEvent): void {
    if (!this.vault) return;
    const reloadWhole =
      !event.note && !(event.event_type === 'remove' && /\.md$/i.test(event.path));
    if (event.note || event.event_type === 'remove') {
      if (this.loading) this.pending.push(event);
      else this.setList(this.applyTo(this.list, event));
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
    if (this.reloadTimer) clearTimeout(this.reloadTimer);
  }
}
