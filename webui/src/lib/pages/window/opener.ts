// Note windows are opened from the main window only, at most one per note: a second request for
// a note brings its window forward. The registry lives in this module, so it outlasts the main
// page that a vault switch rebuilds.
import {
  allWindowLabels,
  createWindow,
  errorText,
  shellCall,
  type WindowOptions,
} from '$lib/shell';

/** The window event the note list (and others) raise to open a note in its own window. */
export const OPEN_NOTE_WINDOW_EVENT = 'orvelle-open-note-window';

/** The detail of that event. */
export interface OpenNoteWindowDetail {
  vaultPath: string;
  path: string;
  title: string;
}

/** What opening a window needs of the shell; tests give their own. */
export interface OpenerShell {
  labels(): Promise<string[]>;
  bringForward(label: string): Promise<void>;
  create(options: WindowOptions): Promise<unknown>;
  uuid(): string;
}

const shell: OpenerShell = {
  labels: allWindowLabels,
  bringForward: async (label) => {
    await shellCall('plugin:window|show', { label });
    await shellCall('plugin:window|unminimize', { label });
    await shellCall('plugin:window|set_focus', { label });
  },
  create: createWindow,
  uuid: () => crypto.randomUUID(),
};

interface Entry {
  label: string;
  // Settles once the shell has answered the creation, so a quick second request waits for it.
  created: Promise<void>;
}

const registry = new Map<string, Entry>();

/** The page URL of a note window; the core reads `vault` back to know the window's vault. */
export function noteWindowUrl(notePath: string, vaultPath: string): string {
  return `/?note=${encodeURIComponent(notePath)}&vault=${encodeURIComponent(vaultPath)}`;
}

/** The options every note window is created with. */
export function noteWindowOptions(
  label: string,
  vaultPath: string,
  notePath: string,
  title: string,
): WindowOptions {
  return {
    label,
    url: noteWindowUrl(notePath, vaultPath),
    title: `${title} - Orvelle`,
    width: 900,
    height: 700,
    minWidth: 500,
    minHeight: 400,
    decorations: false,
    center: true,
  };
}

/** Opens the note in its own window, or brings its open window forward. */
export async function openNoteWindow(
  vaultPath: string,
  notePath: string,
  title: string,
  host: OpenerShell = shell,
): Promise<void> {
  const known = registry.get(notePath);
  if (known) {
    await known.created;
    let labels: string[] = [];
    try {
      labels = await host.labels();
    } catch (error) {
      console.error('Failed to create note window:', errorText(error));
    }
    if (labels.includes(known.label)) {
      await host.bringForward(known.label).catch((error: unknown) => {
        console.error('Failed to focus note window:', errorText(error));
      });
      return;
    }
    // The window went away since: forget it and open a new one.
    if (registry.get(notePath) === known) registry.delete(notePath);
  }
  const label = `note-${host.uuid()}`;
  let settle = () => {};
  const entry: Entry = { label, created: new Promise<void>((resolve) => (settle = resolve)) };
  registry.set(notePath, entry);
  try {
    await host.create(noteWindowOptions(label, vaultPath, notePath, title));
  } catch (error) {
    console.error('Failed to create note window:', errorText(error));
    if (registry.get(notePath) === entry) registry.delete(notePath);
  } finally {
    settle();
  }
}

/** The label registered for a note, if any (for tests and diagnostics). */
export function registeredNoteWindow(notePath: string): string | undefined {
  return registry.get(notePath)?.label;
}

/** Forgets every registration; only tests call it. */
export function clearNoteWindowRegistry(): void {
  registry.clear();
}

/** Follows the open-note-window event of the main window; returns its removal. */
export function installNoteWindowOpener(): () => void {
  const onOpen = (event: Event) => {
    const detail = (event as CustomEvent<OpenNoteWindowDetail>).detail;
    if (!detail?.vaultPath || !detail.path) return;
    void openNoteWindow(detail.vaultPath, detail.path, detail.title ?? '');
  };
  window.addEventListener(OPEN_NOTE_WINDOW_EVENT, onOpen);
  return () => window.removeEventListener(OPEN_NOTE_WINDOW_EVENT, onOpen);
}
