// The note switcher's lists: the current and recently visited notes, then the vault's Quick
// Access notes not already listed. Only notes inside the active vault are ever listed.

/** A note the switcher may list. */
export interface KnownNote {
  path: string;
  title: string;
  relativePath: string;
}

/** One row of a list. */
export interface SwitcherRow {
  path: string;
  title: string;
  folder: string;
  current: boolean;
}

export interface SwitcherLists {
  recent: SwitcherRow[];
  quickAccess: SwitcherRow[];
}

/** A Quick Access entry as the core answers it. */
export interface QuickAccessEntry {
  path: string;
  relative_path: string;
  meta: { title: string };
}

export const RECENT_LIMIT = 6;

/** Backslashes read as "/" (for comparing rows and candidates). */
export const normalPath = (path: string): string => path.replace(/\\/g, '/');

/** Backslashes read as "/" and one trailing "/" dropped (for the inside-the-vault tests). */
export const vaultNormalPath = (path: string): string => normalPath(path).replace(/\/$/, '');

/** Whether a path lies inside the vault (strictly below it). */
export function insideVault(path: string, vault: string): boolean {
  return vaultNormalPath(path).startsWith(`${vaultNormalPath(vault)}/`);
}

/** The current path, then the history from its newest entry back, each note once. */
export function recentCandidatePaths(
  currentPath: string | null | undefined,
  historyPaths: readonly string[],
): string[] {
  const taken = new Set<string>();
  const out: string[] = [];
  const take = (path: string | null | undefined): void => {
    if (!path) return;
    const key = normalPath(path);
    if (taken.has(key)) return;
    taken.add(key);
    out.push(path);
  };
  take(currentPath);
  for (let i = historyPaths.length - 1; i >= 0; i -= 1) take(historyPaths[i]);
  return out;
}

/** The notebooks above a note, joined by "/"; "Unfiled" for a note at the vault root. */
export function noteFolderLabel(relativePath: string): string {
  const segments = normalPath(relativePath)
    .split('/')
    .filter((s) => s !== '');
  segments.pop();
  return segments.length > 0 ? segments.join('/') : 'Unfiled';
}

export interface ListInput {
  currentPath: string | null | undefined;
  historyPaths: readonly string[];
  knownNotes: readonly KnownNote[];
  quickAccessNotes: readonly KnownNote[];
  recentLimit?: number;
}

/** Builds the "Recent" and "Quick Access" lists. */
export function buildNoteSwitcherLists(input: ListInput): SwitcherLists {
  const known = new Map<string, KnownNote>();
  for (const note of input.knownNotes) known.set(normalPath(note.path), note);
  const limit = Math.max(0, Math.trunc(input.recentLimit ?? RECENT_LIMIT));
  const current = input.currentPath ? normalPath(input.currentPath) : null;
  const listed = new Set<string>();
  const row = (note: KnownNote): SwitcherRow => ({
    path: note.path,
    title: note.title,
    folder: noteFolderLabel(note.relativePath),
    current: normalPath(note.path) === current,
  });

  const recent: SwitcherRow[] = [];
  for (const candidate of recentCandidatePaths(input.currentPath, input.historyPaths)) {
    if (recent.length >= limit) break;
    const key = normalPath(candidate);
    const note = known.get(key);
    if (!note || listed.has(key)) continue;
    listed.add(key);
    recent.push(row(note));
  }
  const quickAccess: SwitcherRow[] = [];
  for (const entry of input.quickAccessNotes) {
    const key = normalPath(entry.path);
    if (!known.has(key) || listed.has(key)) continue;
    listed.add(key);
    quickAccess.push(row(entry));
  }
  return { recent, quickAccess };
}

export interface LoadedAnswers {
  vaultPath: string;
  activeNotePath: string | null;
  activeNoteTitle: string | null | undefined;
  historyPaths: readonly string[];
  /** `get_note_switcher_titles`, or empty when it failed. */
  titles: readonly { path: string; title: string }[];
  /** `get_quick_access`, or empty when it failed. */
  quickAccess: readonly QuickAccessEntry[];
}

function fileTitle(path: string): string {
  const name = normalPath(path).split('/').pop() ?? '';
  const bare = name.replace(/\.md$/i, '');
  return bare !== '' ? bare : 'Untitled';
}

/** Turns the core's answers into the lists, dropping whatever would lead outside the vault. */
export function listsFromAnswers(answers: LoadedAnswers): SwitcherLists {
  const vault = answers.vaultPath;
  const base = vault.replace(/[\\/]+$/, '');
  const separator = vault.includes('\\') && !vault.includes('/') ? '\\' : '/';
  const known: KnownNote[] = [];
  const knownKeys = new Set<string>();
  const addKnown = (note: KnownNote): void => {
    known.push(note);
    knownKeys.add(vaultNormalPath(note.path));
  };

  for (const entry of answers.titles) {
    const relative = normalPath(entry.path).replace(/^\/+/, '');
    if (relative === '' || relative.split('/').includes('..')) continue;
    const path = `${base}${separator}${relative.split('/').join(separator)}`;
    if (!insideVault(path, vault)) continue;
    addKnown({ path, title: entry.title, relativePath: relative });
  }

  const current = answers.activeNotePath;
  if (current && insideVault(current, vault) && !knownKeys.has(vaultNormalPath(current))) {
    const title = answers.activeNoteTitle || fileTitle(current);
    const relativePath = vaultNormalPath(current).slice(vaultNormalPath(vault).length + 1);
    addKnown({ path: current, title, relativePath });
  }

  const quick: KnownNote[] = [];
  for (const entry of answers.quickAccess) {
    if (!insideVault(entry.path, vault)) continue;
    const note = {
      path: entry.path,
      title: entry.meta.title,
      relativePath: normalPath(entry.relative_path),
    };
    quick.push(note);
    if (!knownKeys.has(vaultNormalPath(note.path))) addKnown(note);
  }

  return buildNoteSwitcherLists({
    currentPath: current,
    historyPaths: answers.historyPaths,
    knownNotes: known,
    quickAccessNotes: quick,
  });
}

/** The index of the button to focus for a navigation key, or null for other keys. */
export function stepFocus(key: string, focused: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    case 'ArrowDown':
      return focused < 0 ? 0 : (focused + 1) % count;
    case 'ArrowUp':
      return focused < 0 ? count - 1 : (focused - 1 + count) % count;
    default:
      return null;
  }
}
