// The first load of the main page's lists.

/** Resolves once the browser has drawn a frame with what the page holds now. */
export function afterPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

/**
 * How long the first list may take before the editor's code is imported while it is awaited: the
 * page waits idle on the core meanwhile (a big vault's first rows take most of a second), and a
 * note opened as soon as the rows appear need not wait for the editor's code as well. A list that
 * comes sooner is drawn first, with nothing evaluated in its way.
 */
export const SLOW_LIST_MS = 200;

/** Resolves after `ms` milliseconds. */
export function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export interface StartLoadHost {
  /** Loads the note list of the start view. */
  noteList: () => Promise<void> | undefined;
  /** Loads the notebook tree, tags and counts. */
  sidebar: () => Promise<void> | undefined;
  /**
   * Starts what waits for the first rows but not for the sidebar (the editor's code); called
   * once, earlier when the list is slow.
   */
  afterList?: () => void;
  /** Told once the first rows are on the screen (the editor is then made ahead). */
  listShown?: () => void;
  /**
   * Resolves once the top of the list, asked for ahead of the whole list, is on the screen: the
   * rows a person sees are there, and what waits for them need not wait for the whole list too.
   */
  firstRows?: Promise<void>;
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
  slow: () => Promise<void> = () => delay(SLOW_LIST_MS),
): Promise<void> {
  let listed = false;
  let afterListDone = false;
  const afterList = () => {
    if (afterListDone) return;
    afterListDone = true;
    host.afterList?.();
  };
  let shownDone = false;
  const shown = () => {
    if (shownDone) return;
    shownDone = true;
    host.listShown?.();
    afterList();
  };
  void slow().then(() => {
    if (!listed) afterList();
  });
  void host.firstRows?.then(() => {
    if (!listed) shown();
  });
  await Promise.allSettled([host.noteList()]);
  listed = true;
  await painted();
  shown();
  await Promise.allSettled([host.sidebar()]);
  host.afterAll?.();
}
