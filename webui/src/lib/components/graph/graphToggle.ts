// Whether the graph view is open; the editor header and the phone note menu toggle it.
import { writable } from 'svelte/store';

export const graphOpen = writable(false);

/** Opens or closes the graph view. */
export function toggleGraphView(): void {
  graphOpen.update((open) => !open);
}
