// The syntax highlighter of code blocks, built once for every editor, on first need: its
// languages were about a tenth of the editor's code, and a plain note needs none of them.
import type { createLowlight } from 'lowlight';
import { LazyLibrary } from './lazyLibrary';

/** The highlighter with the common language set and PowerShell. */
export type Highlighter = ReturnType<typeof createLowlight>;

/** The code blocks' highlighter, imported when a note shows code or the pane prefetches it. */
export const highlighter = new LazyLibrary<Highlighter>(
  async () => (await import('./highlighterLanguages')).lowlight,
);
