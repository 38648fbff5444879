// Runs one vault change at a time for a main page and guards it: the vault that was active
// when it began must still be, the open note must be saved and frozen, and the core's answer
// must name the vault that was asked for before the interface adopts it.
import type { AppConfig, VaultConfig } from '$lib/records';
import { sameVault, vaultIdentityKey, vaultIdentityOf, type VaultIdentity } from './vaultIdentity';

/** How a change ended. */
export type SwitchOutcome = 'busy' | 'stale' | 'cancelled' | 'blocked' | 'done';

/** A vault to change to; `existing` says whether the core may refuse a missing folder. */
export interface SwitchTarget extends VaultIdentity {
  existing: boolean;
}

/** What the main page lends the controller. */
export interface SwitchHooks {
  current(): VaultIdentity | null;
  busy(flag: boolean): void;
  acquire(): Promise<(() => void | Promise<void>) | null>;
  open(target: SwitchTarget, expected: VaultIdentity): Promise<AppConfig>;
  commit(config: AppConfig): Promise<void>;
  manage(): Promise<void>;
}

/** The text of the error an invalid activation answer raises. */
export const INVALID_ACTIVATION = 'The vault activation response was invalid.';

type Preparation = () => Promise<SwitchTarget | null>;

export class VaultSwitchController {
  private running = false;

  constructor(private readonly hooks: SwitchHooks) {}

  /** Whether a change runs now. */
  get isRunning(): boolean {
    return this.running;
  }

  /** Changes to a saved vault. */
  switchTo(vault: VaultConfig): Promise<SwitchOutcome> {
    return this.run(() => Promise.resolve({ ...vaultIdentityOf(vault), existing: true }));
  }

  /** Changes to the vault the preparation names; null from it means the user cancelled. */
  add(prepare: Preparation): Promise<SwitchOutcome> {
    return this.run(prepare);
  }

  /** Leaves the main page for the vault setup screen, under the same guard. */
  manage(): Promise<SwitchOutcome> {
    return this.run(null);
  }

  private async run(prepare: Preparation | null): Promise<SwitchOutcome> {
    if (this.running) return 'busy';
    const start = this.hooks.current();
    if (!start) return 'stale';
    const startKey = vaultIdentityKey(start);
    const moved = () => vaultIdentityKey(this.hooks.current()) !== startKey;
    this.running = true;
    this.hooks.busy(true);
    let release: (() => void | Promise<void>) | null = null;
    try {
      let target: SwitchTarget | null = null;
      if (prepare) {
        target = await prepare();
        if (!target) return 'cancelled';
      }
      if (moved()) return 'stale';
      if (target && sameVault(target, start)) return 'done';
      release = await this.hooks.acquire();
      if (!release) return 'blocked';
      if (moved()) return 'stale';
      if (target) {
        const answer = await this.hooks.open(target, start);
        if (!isValidAnswer(answer, target)) throw new Error(INVALID_ACTIVATION);
        await this.hooks.commit(answer);
      } else {
        await this.hooks.manage();
      }
      return 'done';
    } finally {
      try {
        await release?.();
      } finally {
        this.running = false;
        this.hooks.busy(false);
      }
    }
  }
}

function isValidAnswer(answer: unknown, target: VaultIdentity): answer is AppConfig {
  if (typeof answer !== 'object' || answer === null) return false;
  const config = answer as AppConfig;
  if (!Array.isArray(config.vaults) || !config.active_vault) return false;
  return sameVault(
    { path: config.active_vault, bookmarkId: config.active_bookmark_id ?? null },
    target,
  );
}
