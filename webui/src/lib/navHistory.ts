// The window's history of opened notes, stepped back and forward like browser pages.
import { derived, writable, type Readable } from 'svelte/store';

/** The history: paths oldest first, the current position, and the mark left by a step. */
export interface NavHistoryState {
  stack: string[];
  index: number;
  skipping: boolean;
}

/** The history store with its operations. */
export interface NavHistory extends Readable<NavHistoryState> {
  /** Records that a path was opened (the echo of a step is swallowed). */
  push(path: string): void;
  /** Moves by a step (-1 back, +1 forward); the path to open, or null. */
  go(step: number): string | null;
  /** Clears the mark of a step whose note was not opened, so the next opening is recorded. */
  abandonStep(): void;
  /** Rewrites entries after a note or notebook got a new path. */
  remap(oldPath: string, newPath: string): void;
  /** Empties the history. */
  clear(): void;
}

const EMPTY: NavHistoryState = { stack: [], index: -1, skipping: false };

function ignoresCase(normalizedOld: string): boolean {
  return /^[A-Za-z]:\//.test(normalizedOld) || normalizedOld.startsWith('//');
}

/** The entry with old path replaced by the new one, or null when it is not at or under it. */
export function remapPath(entry: string, oldPath: string, newPath: string): string | null {
  const oldNormal = oldPath.replace(/\\/g, '/').replace(/\/+$/, '');
  const newClean = newPath.replace(/[/\\]+$/, '');
  const fold = ignoresCase(oldNormal);
  const target = fold ? oldNormal.toLowerCase() : oldNormal;
  let own = entry.replace(/\\/g, '/');
  if (fold) own = own.toLowerCase();
  if (own !== target && !own.startsWith(`${target}/`)) return null;
  return newClean + entry.slice(oldNormal.length);
}

/** Makes a history store; each window has one (`navHistory`). */
export function createNavHistory(): NavHistory {
  const store = writable<NavHistoryState>({ ...EMPTY });
  let state: NavHistoryState = { ...EMPTY };
  store.subscribe((value) => {
    state = value;
  });
  return {
    subscribe: store.subscribe,
    push(path) {
      if (state.skipping) {
        store.set({ ...state, skipping: false });
        return;
      }
      if (state.stack[state.index] === path) return;
      const stack = [...state.stack.slice(0, state.index + 1), path];
      store.set({ stack, index: stack.length - 1, skipping: false });
    },
    go(step) {
      const target = state.index + step;
      if (target < 0 || target >= state.stack.length) return null;
      store.set({ ...state, index: target, skipping: true });
      return state.stack[target] ?? null;
    },
    abandonStep() {
      if (state.skipping) store.set({ ...state, skipping: false });
    },
    remap(oldPath, newPath) {
      let changed = false;
      const stack = state.stack.map((entry) => {
        const moved = remapPath(entry, oldPath, newPath);
        if (moved === null) return entry;
        changed = true;
        return moved;
      });
      if (changed) store.set({ ...state, stack });
    },
    clear() {
      store.set({ ...EMPTY, stack: [] });
    },
  };
}

/** This window's navigation history. */
export const navHistory = createNavHistory();
/** A step back is possible. */
export const canGoBack = derived(navHistory, (h) => h.index > 0);
/** A step forward is possible. */
export const canGoForward = derived(navHistory, (h) => h.index < h.stack.length - 1);
