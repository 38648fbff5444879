// Keeps rapid appearance changes of one vault in order, drops the ones overtaken while waiting,
// and tells a reload whether a change ran meanwhile, so a slow read never undoes a change.

interface VaultChanges {
  revision: number;
  pending: number;
  choices: Map<string, number>;
  tails: Map<string, Promise<void>>;
}

/** Per vault and key: changes run one after another; only the newest waiting one is sent. */
export class VaultChangeQueue {
  readonly vaults = new Map<string, VaultChanges>();

  private state(vault: string): VaultChanges {
    let state = this.vaults.get(vault);
    if (!state) {
      state = { revision: 0, pending: 0, choices: new Map(), tails: new Map() };
      this.vaults.set(vault, state);
    }
    return state;
  }

  /** The vault's revision, to compare with `acceptsSnapshot` after a read. */
  snapshot(vault: string): number {
    return this.state(vault).revision;
  }

  /** True when no change is waiting or running and none ran since the snapshot. */
  acceptsSnapshot(vault: string, revision: number): boolean {
    const state = this.state(vault);
    return state.pending === 0 && state.revision === revision;
  }

  /** A new ticket for the key; it stays current until a newer one is taken. */
  choose(vault: string, key: string): () => boolean {
    const choices = this.state(vault).choices;
    const ticket = (choices.get(key) ?? 0) + 1;
    choices.set(key, ticket);
    return () => choices.get(key) === ticket;
  }

  /** Queues a change after the key's previous one; a stale ticket skips the task. */
  run<T>(
    vault: string,
    key: string,
    ticket: () => boolean,
    task: () => Promise<T>,
    apply: (result: T) => void,
  ): Promise<void> {
    const state = this.state(vault);
    state.revision += 1;
    state.pending += 1;
    const previous = state.tails.get(key) ?? Promise.resolve();
    const change: Promise<void> = previous
      .catch(() => undefined)
      .then(async () => {
        if (!ticket()) return;
        apply(await task());
      })
      .finally(() => {
        state.pending -= 1;
        state.revision += 1;
        if (state.tails.get(key) === change) state.tails.delete(key);
      });
    state.tails.set(key, change);
    return change;
  }
}

/** Notebook icon changes, keyed by notebook relative path. */
export const notebookIconQueue = new VaultChangeQueue();
/** Tag style changes, keyed by the trimmed, lower-cased tag. */
export const tagStyleQueue = new VaultChangeQueue();
