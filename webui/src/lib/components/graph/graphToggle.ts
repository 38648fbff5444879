// Whether the graph view is open; the editor toolbar and the phone header toggle it.
import { writable } from 'svelte/store';

export const graphOpen = writable(false);

/** Opens or closes the graph view. */
export function toggleGraphView(): void {
  graphOpen.update((open) => !open);
}

// End-to-end tests reach the view before the editor toolbar carries its button.
if (typeof navigator !== 'undefined' && navigator.webdriver) {
  (window as unknown as { __orvelleToggleGraph?: () => void }).__orvelleToggleGraph =
    toggleGraphView;
}
