// The start of a window: settings first, then everything that colours the first frame, then
// the window shown, then the remembered vault. Every effect goes through the host, so the
// order and the failure rules can be checked without a window.
import type { AppConfig, VaultConfig } from '$lib/records';
import type { UnlistenFn } from '$lib/shell';

/** The fallback that shows the window when the start stalls. */
export const SHOW_FALLBACK_MS = 4000;

/** What a window's start-up does to the world. */
export interface StartupHost {
  desktop: boolean;
  ios: boolean;
  /** The page URL's query text. */
  query: string;
  installMcp(): Promise<void>;
  getAppConfig(): Promise<AppConfig>;
  openVault(path: string): Promise<AppConfig>;
  restoreExternalVault(bookmarkId: string): Promise<AppConfig>;
  publish(config: AppConfig): void;
  listenFontSize(): Promise<UnlistenFn>;
  listenScrollSetting(): Promise<UnlistenFn>;
  setTheme(id: string): void;
  applyFirstFrameTheme(config: AppConfig): void;
  applyEditorSettings(config: AppConfig): void;
  applyAccent(config: AppConfig): void;
  applyScale(config: AppConfig): Promise<void>;
  showWindow(): Promise<void>;
  installFontKeys(): () => void;
  setVaultReady(ready: boolean): void;
  setStartupMessage(key: string, values?: Record<string, string>): void;
  startFallback(show: () => void): () => void;
  errorText(error: unknown): string;
  isTornDown(): boolean;
  /** Keeps a removal for the page root's teardown. */
  keep(remove: () => void): void;
}

/** What the start found: a note window's note and vault, or neither. */
export interface StartupResult {
  notePath: string | null;
  originVault: string | null;
}

/** The saved entry of the active vault: by bookmark when one is active, else by plain path. */
export function activeEntry(config: AppConfig): VaultConfig | undefined {
  if (config.active_bookmark_id) {
    return config.vaults.find((v) => v.bookmark_id === config.active_bookmark_id);
  }
  return config.vaults.find((v) => !v.bookmark_id && v.path === config.active_vault);
}

/** Runs the start; resolves when the page may leave its spinner. */
export async function runStartup(host: StartupHost): Promise<StartupResult> {
  let shown = false;
  const show = async () => {
    if (!host.desktop || shown) return;
    try {
      await host.showWindow();
      shown = true;
      stopFallback();
    } catch {
      // The next attempt (end of start-up or the fallback) tries again.
    }
  };
  const stopFallback = host.desktop ? host.startFallback(() => void show()) : () => {};

  const params = new URLSearchParams(host.query);
  let notePath = params.get('note');
  let originVault = notePath !== null ? params.get('vault') : null;

  try {
    if (host.desktop) {
      await host.installMcp().catch((error: unknown) => {
        console.error('MCP editor listener is unavailable:', host.errorText(error));
      });
    }
    let config = await host.getAppConfig();
    if (notePath !== null) {
      const saved = originVault ? config.vaults.find((v) => v.path === originVault) : undefined;
      if (originVault && (saved || config.active_vault === originVault)) {
        config = {
          ...config,
          active_vault: originVault,
          active_bookmark_id: saved?.bookmark_id ?? null,
        };
      } else {
        notePath = null;
        originVault = null;
        host.setStartupMessage('startup.vaultUnavailable');
      }
    }
    host.publish(config);
    for (const listen of [() => host.listenFontSize(), () => host.listenScrollSetting()]) {
      const stop = await listen();
      if (host.isTornDown()) stop();
      else host.keep(stop);
    }
    host.setTheme(config.theme || 'system');
    host.applyFirstFrameTheme(config);
    host.applyEditorSettings(config);
    host.applyAccent(config);
    await host.applyScale(config);
    await show();
    host.keep(host.installFontKeys());
    if (config.active_vault && notePath === null) {
      const entry = activeEntry(config);
      try {
        const opened =
          host.ios && entry?.bookmark_id
            ? await host.restoreExternalVault(entry.bookmark_id)
            : await host.openVault(config.active_vault);
        host.publish(opened);
        host.setVaultReady(true);
      } catch (error) {
        host.setVaultReady(false);
        host.setStartupMessage('startup.openFailed', { error: host.errorText(error) });
        host.publish({ ...config, active_vault: null, active_bookmark_id: null });
      }
    } else if (config.active_vault) {
      host.setVaultReady(true);
    }
  } catch {
    // Whatever was published so far stays; the page shows what it has.
  }
  await show();
  stopFallback();
  return { notePath, originVault };
}
