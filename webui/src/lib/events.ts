// The 21 core events the interface follows, the vault filters for their payloads and the
// three ways components register listeners.
import type {
  BackupEntry,
  FileChangedEvent,
  McpEditEvent,
  ToolbarLayout,
  VaultRef,
} from '$lib/records';
import { errorText, listenRaw, type ShellEvent, type UnlistenFn } from '$lib/shell';

/** `vault-path-moved`: a note or notebook got a new path (raw and titles left out for notebooks). */
export interface VaultPathMovedEvent {
  vault_path: string;
  old_path: string;
  new_path: string;
  old_raw?: string | null;
  new_raw?: string | null;
  old_title?: string | null;
  new_title?: string | null;
}

/** One rename that a link rewrite followed. */
export interface LinkRename {
  old_ref: string;
  new_ref: string;
  old_title: string | null;
  new_title: string | null;
  title_rules: boolean;
  file_rules: boolean;
}

/** `vault-links-rewritten`: a note whose links a rename or move rewrote. */
export interface VaultLinksRewrittenEvent {
  vault_path: string;
  path: string;
  old_raw: string;
  new_raw: string;
  renames: LinkRename[];
}

/** Counts of a finished sync. */
export interface SyncSummary {
  uploaded: number;
  downloaded: number;
  deleted_local: number;
  deleted_remote: number;
  conflicts: number;
}

/** Fields shared by the payloads of one vault's sync and backup. */
interface VaultScoped {
  vault_path: string;
  bookmark_id?: string | null;
}

/** `sync-progress`. */
export interface SyncProgressEvent extends VaultScoped {
  status: 'listing' | 'syncing';
}

/** `sync-done`. */
export interface SyncDoneEvent extends VaultScoped {
  success: true;
  summary?: SyncSummary;
  last_sync_time?: string | null;
}

/** `sync-error`. */
export interface SyncErrorEvent extends VaultScoped {
  success: false;
  error?: string;
}

/** Outcome of a connection test (`sync-test-result`, `ai-test-result`). */
export type ConnectionTestEvent =
  { success: true; message: string } | { success: false; error?: string };

/** `backup-done`. */
export type BackupDoneEvent =
  | (VaultScoped & { success: true; entry: BackupEntry })
  | (VaultScoped & { success: false; error?: string });

/** `restore-done`. */
export interface RestoreDoneEvent {
  vault_path: string;
  success: boolean;
  error?: string;
}

/** `import-done`. */
export type ImportDoneEvent =
  | {
      success: true;
      files_converted: number;
      links_converted: number;
      frontmatter_normalized: number;
      syntax_converted: number;
      attachments_moved: number;
      invalid_frontmatter?: string[];
      too_large?: string[];
      attachments_kept?: string[];
    }
  | { success: false; error?: string };

/** `ai-stream`: one piece of an AI answer; a request ends with one "done" or "error". */
export interface AiStreamEvent {
  request_id: string;
  event_type: 'text' | 'done' | 'error';
  text?: string | null;
  error?: string | null;
}

/** Every event the interface listens to, with its payload. */
export interface EventMap {
  'file-changed': FileChangedEvent;
  'vault-path-moved': VaultPathMovedEvent;
  'vault-links-rewritten': VaultLinksRewrittenEvent;
  'vault-restored': { vault_path: string };
  'open-file-pending': null;
  'language-changed': string;
  'ui-scale-changed': number;
  'editor-font-size-changed': number;
  'scroll-to-change-font-size-changed': boolean;
  'toolbar-layout-changed': ToolbarLayout | null;
  'sync-progress': SyncProgressEvent;
  'sync-done': SyncDoneEvent;
  'sync-error': SyncErrorEvent;
  'sync-test-result': ConnectionTestEvent;
  'backup-done': BackupDoneEvent;
  'restore-done': RestoreDoneEvent;
  'import-done': ImportDoneEvent;
  'ai-test-result': ConnectionTestEvent;
  'ai-stream': AiStreamEvent;
  'mcp-prepare': McpEditEvent;
  'mcp-finish': McpEditEvent;
}

/** Name of an event the interface follows. */
export type EventName = keyof EventMap;

/** The 21 event names, for checks against the core's list. */
export const EVENT_NAMES: readonly EventName[] = [
  'file-changed',
  'vault-path-moved',
  'vault-links-rewritten',
  'vault-restored',
  'open-file-pending',
  'language-changed',
  'ui-scale-changed',
  'editor-font-size-changed',
  'scroll-to-change-font-size-changed',
  'toolbar-layout-changed',
  'sync-progress',
  'sync-done',
  'sync-error',
  'sync-test-result',
  'backup-done',
  'restore-done',
  'import-done',
  'ai-test-result',
  'ai-stream',
  'mcp-prepare',
  'mcp-finish',
];

/** A handler of one event. */
export type EventHandler<E extends EventName> = (event: ShellEvent<EventMap[E]>) => void;

/** Subscribes to a core event sent to every window; resolves the unlisten function. */
export function listen<E extends EventName>(
  name: E,
  handler: EventHandler<E>,
): Promise<UnlistenFn> {
  return listenRaw<EventMap[E]>(name, handler);
}

function normalizeVaultPath(path: string): string {
  return path.replace(/\\/g, '/').replace(/\/+$/, '');
}

function payloadVaultPath(payload: unknown): string | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const value = (payload as { vault_path?: unknown }).vault_path;
  return typeof value === 'string' ? value : null;
}

/** Whether an event payload concerns the vault at `vaultPath` (separators ignored, case kept). */
export function eventMatchesVault(payload: unknown, vaultPath: string | null | undefined): boolean {
  if (!vaultPath) return false;
  const eventPath = payloadVaultPath(payload);
  if (eventPath === null) return false;
  return normalizeVaultPath(eventPath) === normalizeVaultPath(vaultPath);
}

/** Whether an event payload concerns exactly this vault reference, bookmark included. */
export function eventMatchesVaultRef(payload: unknown, ref: VaultRef | null | undefined): boolean {
  if (!ref) return false;
  const eventPath = payloadVaultPath(payload);
  if (eventPath === null) return false;
  if (normalizeVaultPath(eventPath) !== normalizeVaultPath(ref.path)) return false;
  const bookmark = (payload as { bookmark_id?: unknown }).bookmark_id ?? null;
  return bookmark === (ref.bookmarkId ?? null);
}

/**
 * Pattern 1, a listener for a component's whole life: the registration may resolve after the
 * component is gone, and then it is removed at once.
 */
export class LifetimeListener {
  private unlisten: UnlistenFn | null = null;
  private disposed = false;

  /** Starts the subscription; `onError` hears a failed registration. */
  constructor(
    name: EventName,
    handler: (event: ShellEvent<never>) => void,
    onError: (error: unknown) => void = () => {},
  ) {
    listenRaw(name, handler).then(
      (unlisten) => {
        if (this.disposed) unlisten();
        else this.unlisten = unlisten;
      },
      (error: unknown) => onError(error),
    );
  }

  /** Ends the subscription, now or as soon as it exists. */
  dispose(): void {
    this.disposed = true;
    this.unlisten?.();
    this.unlisten = null;
  }
}

/** Typed form of pattern 1. */
export function lifetimeListener<E extends EventName>(
  name: E,
  handler: EventHandler<E>,
  onError?: (error: unknown) => void,
): LifetimeListener {
  return new LifetimeListener(name, handler, onError);
}

/**
 * Pattern 2, subscriptions awaited one after another by a page: after each await the page
 * must still be current, otherwise the registration just made is removed and set-up stops.
 */
export class ListenerChain {
  private readonly unlistens: UnlistenFn[] = [];
  private disposed = false;

  /** Creates a chain whose set-up goes on only while `isCurrent` holds. */
  constructor(private readonly isCurrent: () => boolean) {}

  /** Adds one subscription; resolves false when the page stopped being current meanwhile. */
  async add<E extends EventName>(name: E, handler: EventHandler<E>): Promise<boolean> {
    const unlisten = await listen(name, handler);
    if (this.disposed || !this.isCurrent()) {
      unlisten();
      return false;
    }
    this.unlistens.push(unlisten);
    return true;
  }

  /** Ends every subscription the chain holds. */
  dispose(): void {
    this.disposed = true;
    for (const unlisten of this.unlistens.splice(0)) unlisten();
  }
}

/** Result of a one-shot listener. */
export type OneShotOutcome<T> = { status: 'done'; payload: T } | { status: 'cancelled' };

/** A running one-shot listener. */
export interface OneShot<T> {
  /** Resolves with the first accepted payload; rejects with the error text of `start`. */
  result: Promise<OneShotOutcome<T>>;
  /** Stops waiting (the component went away); the result resolves as cancelled. */
  cancel(): void;
}

/**
 * Pattern 3, a listener for the outcome of background work: subscribe first, then start the
 * work; the first payload that `accept` takes ends the subscription.
 */
export function oneShotResult<E extends EventName>(
  name: E,
  accept: (payload: EventMap[E]) => boolean,
  start: () => Promise<unknown>,
): OneShot<EventMap[E]> {
  let finish: (outcome: OneShotOutcome<EventMap[E]>) => void = () => {};
  let fail: (error: string) => void = () => {};
  let settled = false;
  let unlisten: UnlistenFn | null = null;
  const result = new Promise<OneShotOutcome<EventMap[E]>>((resolve, reject) => {
    finish = resolve;
    fail = reject;
  });
  const end = () => {
    settled = true;
    unlisten?.();
    unlisten = null;
  };
  const run = async () => {
    const registration = await listen(name, (event) => {
      if (settled || !accept(event.payload)) return;
      end();
      finish({ status: 'done', payload: event.payload });
    });
    if (settled) {
      registration();
      return;
    }
    unlisten = registration;
    try {
      await start();
    } catch (error) {
      if (settled) return;
      end();
      fail(errorText(error));
    }
  };
  run().catch((error: unknown) => {
    if (settled) return;
    end();
    fail(errorText(error));
  });
  return {
    result,
    cancel() {
      if (settled) return;
      end();
      finish({ status: 'cancelled' });
    },
  };
}

/** Text shown for a failed connection test, import, sync or AI stream without an error. */
export const EVENT_ERROR_FALLBACKS = {
  connection: 'error.connection',
  import: 'Import failed',
  sync: 'Sync failed',
  aiStream: 'Unknown error',
} as const;

/** On Android hosts a denied folder reads as this catalogue key instead of the raw text. */
export const ANDROID_STORAGE_PERMISSION_KEY =
  'ui.storage_permission_is_required_enable_file_access_for_orvelle__c2f181';

/** Whether a vault-open failure on Android means storage permission is missing. */
export function isStoragePermissionError(error: string): boolean {
  const lower = error.toLowerCase();
  return lower.includes('os error 13') || lower.includes('permission denied');
}

/** The text a failed vault open shows; Android hosts name a missing storage permission. */
export function vaultOpenFailureText(
  error: unknown,
  isAndroid: boolean,
  translate: (key: string) => string,
): string {
  const text = errorText(error);
  if (isAndroid && isStoragePermissionError(text)) return translate(ANDROID_STORAGE_PERMISSION_KEY);
  return text;
}
