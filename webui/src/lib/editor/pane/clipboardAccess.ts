// The clipboard as the pane's Copy, Cut and Paste menu entries reach it: the web view's
// clipboard first, the core's as the fallback.
import * as commands from '$lib/commands';
import { errorText } from '$lib/shell';
import type { ClipboardAccess } from '../tools/clipboardCommands';

// The web view may keep a clipboard read waiting for a permission nobody grants.
function within<T>(promise: Promise<T>, ms: number): Promise<T> {
  return Promise.race([
    promise,
    new Promise<T>((_, reject) => setTimeout(() => reject(new Error('timed out')), ms)),
  ]);
}

export const paneClipboard: ClipboardAccess = {
  readWeb: () => within(navigator.clipboard.read(), 1500),
  readNative: () => commands.readClipboardContents(),
  writeWeb: (html, text) =>
    within(
      navigator.clipboard.write([
        new ClipboardItem({
          'text/html': new Blob([html], { type: 'text/html' }),
          'text/plain': new Blob([text], { type: 'text/plain' }),
        }),
      ]),
      1500,
    ),
  execCommand: (command) => document.execCommand(command),
  writeNativeText: (text) => commands.copyTextToClipboard(text).then(() => undefined),
  log: (message, error) => console.error(message, errorText(error)),
};
