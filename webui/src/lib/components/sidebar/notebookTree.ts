// Pure helpers of the notebook tree: its two orders, collapse-all, nested names, path
// rewriting after a rename or move, drop zones and menu placement.
import type { NoteListItem, NotebookNode } from '$lib/records';

/** Position of a notebook that has none: after every positioned sibling. */
export const UNPOSITIONED = Number.MAX_SAFE_INTEGER;

const nameOrder = new Intl.Collator();

/** The tree in display order; "alphabetical" keeps the core's order. */
export function sortNotebookTree(
  nodes: readonly NotebookNode[],
  mode: 'alphabetical' | 'manual',
  order: Record<string, number>,
): NotebookNode[] {
  if (mode !== 'manual') return nodes.slice();
  const position = (node: NotebookNode) => order[node.path] ?? UNPOSITIONED;
  return nodes
    .map((node) => ({ node, key: position(node), name: node.name.toLowerCase() }))
    .sort((a, b) => a.key - b.key || nameOrder.compare(a.name, b.name))
    .map(({ node }) =>
      node.children.length === 0
        ? node
        : { ...node, children: sortNotebookTree(node.children, mode, order) },
    );
}

/** Paths of every notebook with children, depth first, parents before children. */
export function parentPaths(nodes: readonly NotebookNode[]): string[] {
  const paths: string[] = [];
  const walk = (list: readonly NotebookNode[]) => {
    for (const node of list) {
      if (node.children.length === 0) continue;
      paths.push(node.path);
      walk(node.children);
    }
  };
  walk(nodes);
  return paths;
}

/** Every notebook of the tree in tree order with its depth. */
export function flattenTree(
  nodes: readonly NotebookNode[],
  depth = 0,
  out: Array<{ node: NotebookNode; depth: number }> = [],
): Array<{ node: NotebookNode; depth: number }> {
  for (const node of nodes) {
    out.push({ node, depth });
    flattenTree(node.children, depth + 1, out);
  }
  return out;
}

/** Key of the "Unfiled Notes" row; notebook rows are keyed by their absolute path. */
export const UNFILED_KEY = 'unfiled';

/** A row of the drawn tree. */
export type TreeRow =
  | { kind: 'unfiled'; key: string }
  | { kind: 'notebook'; key: string; node: NotebookNode; depth: number; collapsed: boolean };

/**
 * The rows the tree shows, top to bottom: "Unfiled Notes" when it holds notes, then every
 * notebook whose parents are all expanded, with its depth. A collapsed path no notebook has is
 * ignored.
 */
export function visibleTreeRows(
  nodes: readonly NotebookNode[],
  collapsed: ReadonlySet<string>,
  unfiledCount: number,
): TreeRow[] {
  const rows: TreeRow[] = [];
  if (unfiledCount > 0) rows.push({ kind: 'unfiled', key: UNFILED_KEY });
  const stack: Array<{ list: readonly NotebookNode[]; at: number }> = [{ list: nodes, at: 0 }];
  while (stack.length > 0) {
    const level = stack[stack.length - 1]!;
    if (level.at >= level.list.length) {
      stack.pop();
      continue;
    }
    const node = level.list[level.at++]!;
    const shut = collapsed.has(node.path);
    rows.push({ kind: 'notebook', key: node.path, node, depth: stack.length - 1, collapsed: shut });
    if (!shut && node.children.length > 0) stack.push({ list: node.children, at: 0 });
  }
  return rows;
}

/** Notes of a notebook and all its sub-notebooks. */
export function subtreeNoteCount(node: NotebookNode): number {
  return node.children.reduce((sum, child) => sum + subtreeNoteCount(child), node.note_count);
}

/** The name a top-level create sends ("a / b" → "a/b"), or null when a piece is unusable. */
export function nestedNotebookName(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const pieces = trimmed.split('/').map((piece) => piece.trim());
  const bad = pieces.some((p) => p === '' || p === '.' || p === '..' || p.includes('\\'));
  return bad ? null : pieces.join('/');
}

const slashes = (path: string) => path.replace(/\\/g, '/');

/** The folder holding a path, with "/" separators. */
export function parentFolder(path: string): string {
  const normal = slashes(path).replace(/\/+$/, '');
  return normal.slice(0, normal.lastIndexOf('/'));
}

/** Whether `path` lies strictly inside `folder`. */
export function isInside(path: string, folder: string): boolean {
  return path.startsWith(folder + '/') || path.startsWith(folder + '\\');
}

/** A stored path after `from` became `to`; other paths are returned unchanged. */
export function rewritePath(path: string, from: string, to: string): string {
  if (path === from) return to;
  if (isInside(path, from)) return to + path.slice(from.length);
  return path;
}

/** A path relative to the vault, with "/" separators. */
export function relativeTo(vault: string, path: string): string {
  return slashes(path.slice(vault.length + 1));
}

/** The keys of a map rewritten; entries keep their values. */
export function rewriteKeys<T>(
  map: Record<string, T>,
  from: string,
  to: string,
): Record<string, T> {
  const next: Record<string, T> = {};
  for (const [key, value] of Object.entries(map)) next[rewritePath(key, from, to)] = value;
  return next;
}

/** The active notebook after a path change. */
export function rewriteNotebook(
  node: NotebookNode | null,
  vault: string,
  from: string,
  to: string,
): NotebookNode | null {
  if (node === null) return null;
  const path = rewritePath(node.path, from, to);
  if (path === node.path) return node;
  const name = slashes(path).split('/').pop() ?? node.name;
  return { ...node, path, relative_path: relativeTo(vault, path), name };
}

/** The listed notes after a path change; unchanged rows keep their objects. */
export function rewriteNotes(
  list: NoteListItem[],
  vault: string,
  from: string,
  to: string,
): NoteListItem[] {
  let changed = false;
  const next = list.map((note) => {
    const path = rewritePath(note.path, from, to);
    if (path === note.path) return note;
    changed = true;
    return { ...note, path, relative_path: relativeTo(vault, path) };
  });
  return changed ? next : list;
}

/** Drop zone from the pointer's height within the row (0 top, 1 bottom). */
export function dropZone(ratio: number): 'above' | 'below' | 'into' {
  if (ratio < 0.3) return 'above';
  if (ratio > 0.7) return 'below';
  return 'into';
}

/** A menu's corner, pulled inside the window with an 8 px margin, never above 4 px. */
export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  innerWidth: number,
  innerHeight: number,
): { x: number; y: number } {
  let px = x;
  let py = y;
  if (px + width > innerWidth) px = innerWidth - width - 8;
  if (py + height > innerHeight) py = innerHeight - height - 8;
  return { x: Math.max(4, px), y: Math.max(4, py) };
}

/** Whether a path lies in the vault's trash folder. */
export function isInVaultTrash(path: string, vault: string): boolean {
  const trash = slashes(vault).replace(/\/+$/, '') + '/.orvelle/trash/';
  return slashes(path).startsWith(trash);
}

/** Whether a dropped path names a Markdown file inside the vault (no ".." escape). */
export function isVaultNotePath(path: string, vault: string): boolean {
  const normal = slashes(path);
  const root = slashes(vault).replace(/\/+$/, '');
  if (!normal.startsWith(root + '/')) return false;
  const rest = normal.slice(root.length + 1).split('/');
  return (
    rest.every((piece) => piece !== '' && piece !== '.' && piece !== '..') &&
    normal.toLowerCase().endsWith('.md')
  );
}

/** Note paths of a drop: one per line, inside the vault, without blanks, duplicates or notes
 * already in the notebook. */
export function droppedNotePaths(text: string, notebookPath: string, vault: string): string[] {
  const target = slashes(notebookPath).replace(/\/+$/, '');
  const seen = new Set<string>();
  const paths: string[] = [];
  for (const line of text.split(/\r?\n/)) {
    const path = line.trim();
    if (path === '' || seen.has(path)) continue;
    seen.add(path);
    if (isVaultNotePath(path, vault) && parentFolder(path) !== target) paths.push(path);
  }
  return paths;
}
