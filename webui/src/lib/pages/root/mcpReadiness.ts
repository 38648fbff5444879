// Whether this window may take an agent edit now. The main page registers what it knows (it
// has started, no vault switch, no restore); the page root asks. `mcpBusy` covers the window
// while an edit holds it.
import { writable } from 'svelte/store';

/** True while an agent edit holds this window. */
export const mcpBusy = writable(false);

let predicate: (() => boolean) | null = null;

/** Registers the main page's readiness; the answer removes only this predicate. */
export function setMcpReadiness(ready: () => boolean): () => void {
  predicate = ready;
  return () => {
    if (predicate === ready) predicate = null;
  };
}

/** The registered predicate's answer; false without one. */
export function isMcpReady(): boolean {
  return predicate?.() ?? false;
}
