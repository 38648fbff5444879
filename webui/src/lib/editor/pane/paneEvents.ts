// The core's events the pane follows while it is on screen: the title list for wiki links, the
// open note's moves and link rewrites, and notes opened by path from elsewhere in the window.
import { lifetimeListener } from '$lib/events';
import type { FileChangedEvent } from '$lib/records';
import { errorText } from '$lib/shell';
import type { Capture } from '../session/EditorSession';
import type { RelocationFollower } from '../tools/relocation';
import type { PaneContext } from './paneContext';

/** Starts listening; the answer stops it. */
export function listenPaneEvents(
  pane: PaneContext,
  relocation: RelocationFollower<Capture>,
  openNotePath: (path: string) => void,
): () => void {
  const onOpenNote = (event: Event) => {
    const detail = (event as CustomEvent<string>).detail;
    if (typeof detail === 'string') openNotePath(detail);
  };
  window.addEventListener('orvelle-open-note', onOpenNote);
  const failed = (error: unknown) => console.error('Failed to listen:', errorText(error));
  const listeners = [
    lifetimeListener(
      'file-changed',
      (event) => {
        const payload: FileChangedEvent = event.payload;
        if (payload.vault_path === pane.vault()) pane.titles.handle(payload);
      },
      failed,
    ),
    lifetimeListener(
      'vault-path-moved',
      (event) => void relocation.pathMoved(event.payload),
      failed,
    ),
    lifetimeListener(
      'vault-links-rewritten',
      (event) => void relocation.linksRewritten(event.payload),
      failed,
    ),
  ];
  return () => {
    window.removeEventListener('orvelle-open-note', onOpenNote);
    for (const listener of listeners) listener.dispose();
  };
}
