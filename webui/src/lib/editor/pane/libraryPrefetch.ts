// The editor's heavy libraries (code colours, maths, the text editor) are fetched in idle time once the first note
// is shown, so the next note that needs one seldom waits, while the first open never pays for them.
import { highlighter } from '../model/highlighter';
import { mathLibrary } from '../media/mathRender';
import { textEditorLibrary } from '../source/deferredSource';

/** How long after the first note the prefetch waits for the window to settle. */
export const PREFETCH_DELAY_MS = 2000;

type IdleWindow = Window & {
  requestIdleCallback?: (run: () => void, options?: { timeout: number }) => number;
};

const loads: (() => Promise<unknown>)[] = [
  () => highlighter.load(),
  () => mathLibrary.load(),
  () => textEditorLibrary.load(),
];

let started = false;

function whenIdle(run: () => void): void {
  const idle = window as IdleWindow;
  if (idle.requestIdleCallback) idle.requestIdleCallback(run, { timeout: PREFETCH_DELAY_MS });
  else setTimeout(run, 0);
}

/** Starts the prefetch once per page; later calls do nothing. */
export function prefetchEditorLibraries(): void {
  if (started) return;
  started = true;
  // One library an idle period: each takes tens of milliseconds to evaluate.
  const next = (index: number) => {
    const load = loads[index];
    if (!load) return;
    whenIdle(() => {
      void load()
        .catch(() => {})
        .then(() => next(index + 1));
    });
  };
  setTimeout(() => next(0), PREFETCH_DELAY_MS);
}
