// The format toolbar's, the context menus' and the image toolbar's view of the editor pane.
import { get } from 'svelte/store';
import * as commands from '$lib/commands';
import { errorText, saveDialog } from '$lib/shell';
import { activeNotePath, appConfig } from '$lib/stores';
import { linkAction } from '../media/paneMedia';
import { paneClipboard } from '../pane/clipboardAccess';
import { pickFiles } from '../pane/filePicking';
import type { PaneContext } from '../pane/paneContext';
import type { AttachmentHost } from './attachments';
import { insertClipboardImage } from './attachments';
import { copySelection, deliverPaste, readClipboard } from './clipboardCommands';
import type { ImageToolbarHost, MenuHost, ToolbarHost } from './host';
import { runOptionalCommand } from './slashActions';

/** What the bars and menus open through the pane. */
export interface PaneMenuActions {
  openLinkDialog(): void;
  openAi(): void;
  followLink(href: string): void;
  attachments: AttachmentHost;
}

export function paneMenuHosts(
  pane: PaneContext,
  actions: PaneMenuActions,
): { toolbar: ToolbarHost; menu: MenuHost; image: ImageToolbarHost } {
  const saver = () => pane.saver();
  const toolbar: ToolbarHost = {
    openLinkDialog: () => actions.openLinkDialog(),
    openAi: () => actions.openAi(),
    openSecret: () => {
      const rich = pane.rich();
      if (rich) runOptionalCommand(rich.editor, 'openSecretDialog');
    },
    pickFiles: (kind) => pickFiles(actions.attachments, saver().context(), kind),
  };

  const menu: MenuHost = {
    aiConfigured: () => !!get(appConfig)?.ai_provider,
    openAi: () => actions.openAi(),
    openLinkDialog: () => actions.openLinkDialog(),
    openLink: (href) => actions.followLink(href),
    saveLinkAs: (href) => {
      const action = linkAction(href, get(activeNotePath));
      if (action.kind !== 'file') return;
      const name = action.path.split(/[\\/]/).pop() || 'file';
      void saveDialog({ defaultPath: name })
        .then((destination) => destination && commands.copyFileTo(action.path, destination))
        .catch((error: unknown) => console.error('Failed to save file:', errorText(error)));
    },
    canEdit: () => pane.editable() && pane.loadedPath() !== '' && !pane.inTrash(pane.loadedPath()),
    copyText: (text) =>
      void commands
        .copyTextToClipboard(text)
        .catch((error: unknown) =>
          console.error('Failed to copy selection as plain text:', errorText(error)),
        ),
    copySelection: (cut) => {
      const rich = pane.rich();
      if (!rich) return;
      const ctx = saver().context();
      const editor = rich.editor;
      void copySelection(editor.view, paneClipboard).then((copied) => {
        if (!cut || !copied || editor.isDestroyed) return;
        if (saver().strictlyValid(ctx) && saver().editable(ctx)) editor.commands.deleteSelection();
      });
    },
    paste: () => {
      const ctx = saver().context();
      if (!saver().editable(ctx)) return;
      void readClipboard(paneClipboard).then((contents) => {
        const rich = pane.rich();
        if (!rich || !saver().editable(ctx)) return;
        if (!deliverPaste(rich.editor.view, contents))
          void insertClipboardImage(actions.attachments, ctx);
      });
    },
    timeFormat: () => get(appConfig)?.time_format ?? null,
  };

  const image: ImageToolbarHost = {
    notePath: () => get(activeNotePath),
    canEdit: () => pane.editable() && !pane.inTrash(pane.loadedPath()),
    loadCount: () => pane.loadCount(),
    copyImage: (path) => commands.copyImageToClipboard(path),
    openFile: (path) => commands.openFile(path),
  };
  return { toolbar, menu, image };
}
