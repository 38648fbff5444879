// Selection rules of the note list, as pure steps over path lists.

/** The selection in the order paths were added, and the anchor of Shift ranges. */
export interface Selection {
  paths: string[];
  anchor: string | null;
}

export const EMPTY_SELECTION: Selection = { paths: [], anchor: null };

/** What a click on a row does. */
export type ClickOutcome = { kind: 'select'; selection: Selection } | { kind: 'open' };

/** Ctrl or Cmd click: toggle the note; with nothing selected the open note joins first. */
export function ctrlClick(current: Selection, clicked: string, openPath: string | null): Selection {
  let paths = current.paths.slice();
  if (paths.length === 0 && openPath !== null && openPath !== clicked) paths.push(openPath);
  if (paths.includes(clicked)) paths = paths.filter((path) => path !== clicked);
  else paths.push(clicked);
  return { paths, anchor: clicked };
}

/** Shift click: add the range from the anchor (or the open note) to the clicked note. */
export function shiftClick(
  current: Selection,
  clicked: string,
  openPath: string | null,
  displayed: readonly string[],
): ClickOutcome {
  const from = current.anchor ?? openPath;
  if (from === null) return { kind: 'open' };
  const a = displayed.indexOf(from);
  const b = displayed.indexOf(clicked);
  if (a < 0 || b < 0) return { kind: 'select', selection: current };
  const paths = current.paths.slice();
  const known = new Set(paths);
  for (let i = Math.min(a, b); i <= Math.max(a, b); i++) {
    const path = displayed[i]!;
    if (!known.has(path)) paths.push(path);
  }
  return { kind: 'select', selection: { paths, anchor: current.anchor } };
}

/** The selection after `notes` changed: gone paths leave; none left clears it. */
export function pruneSelection(current: Selection, present: ReadonlySet<string>): Selection {
  const paths = current.paths.filter((path) => present.has(path));
  if (paths.length === current.paths.length) return current;
  if (paths.length === 0) return EMPTY_SELECTION;
  return {
    paths,
    anchor: current.anchor !== null && present.has(current.anchor) ? current.anchor : null,
  };
}

/** Whether Ctrl+A belongs to the note list rather than the focused element. */
export function selectAllAllowed(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return true;
  if (target.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]')) {
    return false;
  }
  return target.closest('.ProseMirror, .cm-editor, .editor-pane') === null;
}

/** The paths a drag carries for the sidebar: the selection when the row is in it. */
export function dragPaths(selection: readonly string[], dragged: string): string[] {
  return selection.length >= 2 && selection.includes(dragged) ? selection.slice() : [dragged];
}
