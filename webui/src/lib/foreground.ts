// Work a person waits on, such as the note they just clicked, goes before the intake of big lists
// nobody is looking at yet: at start-up the whole note list arrives in slices for seconds, and a
// note opened meanwhile took turns with every slice and with the list's landing.

/** The longest a hold keeps the background waiting: an open that never ends frees it anyway. */
export const MAX_HOLD_MS = 2000;

let holds = 0;
let waiters: Array<() => void> = [];

function wakeIfFree(): void {
  if (holds > 0) return;
  const woken = waiters;
  waiters = [];
  for (const wake of woken) wake();
}

/**
 * Holds back background intake until the returned release is called (once is enough; later
 * calls do nothing), or `maxMs` have passed.
 */
export function holdBackground(maxMs = MAX_HOLD_MS): () => void {
  holds += 1;
  let held = true;
  const release = () => {
    if (!held) return;
    held = false;
    clearTimeout(timer);
    holds -= 1;
    wakeIfFree();
  };
  const timer = setTimeout(release, maxMs);
  return release;
}

/** Resolves at once when nothing holds the background, else once every hold is released. */
export function backgroundTurn(): Promise<void> {
  if (holds === 0) return Promise.resolve();
  return new Promise((resolve) => waiters.push(resolve));
}

/** Whether something holds the background now. */
export function backgroundHeld(): boolean {
  return holds > 0;
}

/** Releases after the browser has drawn the next frame: what was held for is on the screen. */
export function releaseAfterPaint(release: () => void): void {
  requestAnimationFrame(() => setTimeout(release, 0));
}
