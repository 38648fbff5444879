// Whether this frameless window is maximised, kept current across resizes, for the title bars'
// restore button and their double-press, and for the resize grips that hide while it is.
import { currentWindow } from '$lib/shell';

/** The window's maximised state and the one way both title bars change it. */
export interface MaximizedFollower {
  readonly maximized: boolean;
  toggle(): Promise<void>;
}

/** Follows the window from the calling component's mount until it is destroyed. */
export function followMaximized(): MaximizedFollower {
  let maximized = $state(false);
  let destroyed = false;

  function read(): void {
    currentWindow.isMaximized().then(
      (value) => {
        if (!destroyed) maximized = value;
      },
      () => {},
    );
  }

  $effect(() => {
    read();
    window.addEventListener('resize', read);
    return () => {
      destroyed = true;
      window.removeEventListener('resize', read);
    };
  });

  return {
    get maximized() {
      return maximized;
    },
    async toggle() {
      await currentWindow.toggleMaximize().catch(() => {});
      read();
    },
  };
}
