// The main page's side of a vault switch: the open note is saved and held before the core
// opens the other vault, the page's dialogs close when it commits, and the page goes back to
// work when the switch ends either way.
import { tick } from 'svelte';
import { get } from 'svelte/store';
import { openVault, restoreExternalVault } from '$lib/commands';
import { graphOpen } from '$lib/components/graph/graphToggle';
import { activeVaultIdentity, mergeActivatedConfig } from '$lib/components/vault/vaultIdentity';
import {
  VaultSwitchController,
  type SwitchOutcome,
} from '$lib/components/vault/vaultSwitchController';
import { translateNow } from '$lib/i18n';
import { isNavigationTokenCurrent } from '$lib/navigationToken';
import type { VaultConfig } from '$lib/records';
import { openDialog } from '$lib/shell';
import {
  activeNotePath,
  appConfig,
  editorDirty,
  focusMode,
  showCommandPalette,
  showSearch,
  showSettings,
  vaultReady,
} from '$lib/stores';
import type { EditorApi, EditorRelease } from './editorApi';

/** What the switch needs from the page. */
export interface VaultSwitchHost {
  phoneOrTablet: boolean;
  tornDown(): boolean;
  isCurrent(): boolean;
  setSwitching(flag: boolean): void;
  takeToken(): number;
  editor(): EditorApi | null;
  saveState(): Promise<void>;
  /** Drops the open note's running refresh: its answer belongs to the old vault. */
  voidOpenNoteRefresh(): void;
  runPendingFiles(): void;
  refreshOpenNote(path: string): void;
}

export interface VaultSwitchActions {
  switchTo: (vault: VaultConfig) => Promise<SwitchOutcome>;
  manage: () => Promise<SwitchOutcome>;
  addVault: () => Promise<SwitchOutcome>;
}

export function createVaultSwitch(host: VaultSwitchHost): VaultSwitchActions {
  const controller = new VaultSwitchController({
    current: () => activeVaultIdentity(get(appConfig)),
    busy: (flag) => {
      if (host.tornDown()) return;
      host.setSwitching(flag);
      if (flag) {
        host.takeToken();
        host.voidOpenNoteRefresh();
      } else {
        queueMicrotask(() => host.runPendingFiles());
        const open = get(activeNotePath);
        if (host.isCurrent() && open) host.refreshOpenNote(open);
      }
    },
    acquire: async () => {
      const editor = host.editor();
      if (!editor && get(editorDirty)) return null;
      const token = host.takeToken();
      const release: EditorRelease | null = editor ? await editor.beginPathMutation() : () => {};
      if (!release) return null;
      if (!isNavigationTokenCurrent(token)) {
        await release();
        return null;
      }
      await host.saveState();
      if (!isNavigationTokenCurrent(token)) {
        await release();
        return null;
      }
      return release;
    },
    open: (target, expected) =>
      target.bookmarkId
        ? restoreExternalVault(target.bookmarkId, expected)
        : openVault(target.path, { existing: target.existing, expected }),
    commit: async (config) => {
      if (host.tornDown()) return;
      showSettings.set(false);
      showSearch.set(false);
      showCommandPalette.set(false);
      graphOpen.set(false);
      focusMode.set(false);
      appConfig.set(mergeActivatedConfig(get(appConfig), config));
      await tick();
    },
    manage: async () => {
      if (host.tornDown()) return;
      showSettings.set(false);
      vaultReady.set(false);
      await tick();
    },
  });

  return {
    switchTo: (vault) => controller.switchTo(vault),
    manage: () => controller.manage(),
    addVault: () => {
      if (host.phoneOrTablet) return controller.manage();
      return controller.add(async () => {
        const chosen = await openDialog({
          directory: true,
          multiple: false,
          title: translateNow('ui.choose_notes_folder'),
        });
        if (typeof chosen !== 'string' || chosen === '') return null;
        return { path: chosen, bookmarkId: null, existing: false };
      });
    },
  };
}
