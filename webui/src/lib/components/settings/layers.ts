// The stacked layers inside the Settings dialog (confirmations, editors), so that Escape
// closes the innermost one first.
import { getContext, setContext } from 'svelte';

/** Closes one open layer. */
export type LayerCloser = () => void;

/** The layers open above the dialog's own panel, innermost last. */
export class LayerStack {
  private readonly closers: LayerCloser[] = [];

  /** Records an opened layer; the returned function forgets it again. */
  push(close: LayerCloser): () => void {
    this.closers.push(close);
    return () => {
      const index = this.closers.lastIndexOf(close);
      if (index >= 0) this.closers.splice(index, 1);
    };
  }

  /** Closes the innermost layer; false when none is open. */
  closeInnermost(): boolean {
    const close = this.closers.pop();
    if (!close) return false;
    close();
    return true;
  }
}

const KEY = Symbol('settings-layers');

/** Gives the dialog's tabs its layer stack. */
export function provideLayers(stack: LayerStack): void {
  setContext(KEY, stack);
}

/** The layer stack of the enclosing dialog, or null outside one. */
export function settingsLayers(): LayerStack | null {
  return getContext<LayerStack | undefined>(KEY) ?? null;
}
