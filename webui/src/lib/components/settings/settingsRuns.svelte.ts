// The long runs the Settings dialog starts (backup, restore, import). Their state belongs to
// the dialog, not to the tab that shows it: switching tabs mid-run keeps the button disabled
// and the result is still there when the tab is shown again.
import { getContext, setContext } from 'svelte';
import { get, type Readable } from 'svelte/store';
import { createBackup, importObsidian, listBackups, restoreBackup } from '$lib/commands';
import { eventMatchesVault, listen, type EventMap } from '$lib/events';
import { t } from '$lib/i18n';
import type { BackupEntry } from '$lib/records';
import { errorText, type UnlistenFn } from '$lib/shell';
import { activeVaultEntry, appConfig } from '$lib/stores';
import { importOutcome, type ImportReport } from './importModel';
import { RequestCounter } from './vaultTabsModel';

export type RunStatus = { type: 'success' | 'error' | 'info'; text: string };

type Translate = typeof t extends Readable<infer F> ? F : never;

// The list survives closing the dialog and shows again until the next load.
let keptList: BackupEntry[] = [];

export class BackupRun {
  list = $state<BackupEntry[]>(keptList);
  busy = $state(false);
  status = $state<RunStatus | null>(null);
  private readonly operations = new RequestCounter();
  private readonly loads = new RequestCounter();
  private pending: UnlistenFn | null = null;

  constructor(private readonly saveFirst: () => Promise<boolean>) {}

  private dropPending(): void {
    this.pending?.();
    this.pending = null;
  }

  private current(ticket: number, forVault: string): boolean {
    return this.operations.isLatest(ticket) && get(appConfig)?.active_vault === forVault;
  }

  /** Abandons a running backup or restore: the dialog opened or closed, or the vault changed. */
  reset(): void {
    this.operations.advance();
    this.loads.advance();
    this.dropPending();
    this.busy = false;
  }

  async loadList(forVault: string): Promise<void> {
    const ticket = this.loads.next();
    try {
      const answer = await listBackups(forVault);
      if (!this.loads.isLatest(ticket) || get(appConfig)?.active_vault !== forVault) return;
      this.list = answer;
      keptList = answer;
    } catch (failure) {
      console.error('Failed to load backups:', failure);
    }
  }

  removed(path: string): void {
    this.list = this.list.filter((item) => item.path !== path);
    keptList = this.list;
  }

  async backupNow(): Promise<void> {
    await this.operation(
      'backup-done',
      'error.saveBeforeBackup',
      'ui.backup_failed',
      (forVault) => createBackup(forVault),
      (payload, forVault, tr) => {
        if (payload.success) {
          this.status = { type: 'success', text: tr('ui.backup_created_successfully') };
          const created = payload.entry?.created;
          const config = get(appConfig);
          if (created && config) {
            appConfig.set({
              ...config,
              vaults: config.vaults.map((entry) =>
                entry === activeVaultEntry(config)
                  ? { ...entry, last_backup_time: created }
                  : entry,
              ),
            });
          }
          void this.loadList(forVault);
        } else {
          this.status = {
            type: 'error',
            text: tr('ui.backup_failed', { value0: payload.error ?? '' }),
          };
        }
      },
    );
  }

  async restore(entry: BackupEntry): Promise<void> {
    await this.operation(
      'restore-done',
      'error.saveBeforeRestore',
      'ui.restore_failed',
      (forVault) => restoreBackup(forVault, entry.path),
      (payload, forVault, tr) => {
        this.status = payload.success
          ? { type: 'success', text: tr('ui.backup_restored_successfully') }
          : { type: 'error', text: tr('ui.restore_failed', { value0: payload.error ?? '' }) };
        void this.loadList(forVault);
      },
    );
  }

  // A backup or a restore: the note is saved first, the answer is subscribed to before the run
  // starts, and only the latest run for the still-active vault may change the state.
  private async operation<E extends 'backup-done' | 'restore-done'>(
    answer: E,
    unsavedKey: string,
    failedKey: string,
    begin: (forVault: string) => Promise<unknown>,
    done: (payload: EventMap[E], forVault: string, tr: Translate) => void,
  ): Promise<void> {
    const forVault = get(appConfig)?.active_vault ?? null;
    if (!forVault || this.busy) return;
    const tr = get(t);
    const ticket = this.operations.next();
    this.busy = true;
    this.status = null;
    let arrived = false;
    try {
      if (!(await this.saveFirst())) throw new Error(tr(unsavedKey));
      if (!this.current(ticket, forVault)) return;
      const unlisten = await listen(answer, (event) => {
        const payload = event.payload;
        if (!eventMatchesVault(payload, forVault) || !this.current(ticket, forVault)) return;
        arrived = true;
        this.dropPending();
        this.busy = false;
        done(payload, forVault, tr);
      });
      if (!this.current(ticket, forVault) || arrived) {
        unlisten();
        return;
      }
      this.pending = unlisten;
      await begin(forVault);
    } catch (failure) {
      this.dropPending();
      if (this.current(ticket, forVault)) {
        this.status = {
          type: 'error',
          text: tr(failedKey, { value0: errorText(failure) }),
        };
        this.busy = false;
      }
    }
  }
}

export class ImportRun {
  running = $state(false);
  report = $state<ImportReport | null>(null);
  error = $state<string | null>(null);
  private pending: UnlistenFn | null = null;
  private ended = false;

  constructor(private readonly saveFirst: () => Promise<boolean>) {}

  private dropPending(): void {
    this.pending?.();
    this.pending = null;
  }

  /** The dialog went away: later answers of a run are dropped. */
  end(): void {
    this.ended = true;
    this.dropPending();
  }

  async start(): Promise<void> {
    if (this.running) return;
    const tr = get(t);
    this.running = true;
    this.report = null;
    this.error = null;
    let arrived = false;
    try {
      if (!(await this.saveFirst())) throw new Error(tr('error.saveBeforeImport'));
      if (this.ended) return;
      // Subscribed before the call, so a run that ends at once is not missed.
      const unlisten = await listen('import-done', (event) => {
        if (arrived) return;
        arrived = true;
        this.dropPending();
        if (this.ended) return;
        const outcome = importOutcome(event.payload, tr('ui.import_failed'));
        if ('report' in outcome) this.report = outcome.report;
        else this.error = outcome.error;
        this.running = false;
      });
      if (arrived || this.ended) {
        unlisten();
        return;
      }
      this.pending = unlisten;
      await importObsidian();
    } catch (failure) {
      this.dropPending();
      if (this.ended) return;
      this.error = errorText(failure);
      this.running = false;
    }
  }
}

export interface SettingsRuns {
  backup: BackupRun;
  import: ImportRun;
}

const KEY = Symbol('settings-runs');

export function provideRuns(runs: SettingsRuns): void {
  setContext(KEY, runs);
}

/** The dialog's runs; a tab shown on its own (in a test) keeps its own. */
export function settingsRuns(): SettingsRuns | undefined {
  return getContext<SettingsRuns | undefined>(KEY);
}
