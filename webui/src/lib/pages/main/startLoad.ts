// The first load of the main page's lists.

/** Resolves once the browser has drawn a frame with what the page holds now. */
export function afterPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

export interface StartLoadHost {
  /** Loads the note list of the start view. */
  noteList: () => Promise<void> | undefined;
  /** Loads the notebook tree, tags and counts. */
  sidebar: () => Promise<void> | undefined;
  /** Starts what waits for the first rows but not for the sidebar (the editor's code). */
  afterList?: () => void;
  /** Starts what waits for the whole start-up (the dialogs' code). */
  afterAll?: () => void;
}

/**
 * Loads the note list, then the sidebar once the list's rows are on the screen: drawing a tree of
 * thousands of notebooks holds the page for seconds, and the first rows would wait behind it.
 * Settles when both have, whether or not they failed.
 */
export async function loadStartLists(
  host: StartLoadHost,
  painted: () => Promise<void> = afterPaint,
): Promise<void> {
  await Promise.allSettled([host.noteList()]);
  await painted();
  host.afterList?.();
  await Promise.allSettled([host.sidebar()]);
  host.afterAll?.();
}
