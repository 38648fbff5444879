// The code blocks' highlighter with its languages: a module of its own so that it is fetched
// only when a note shows code (see highlighter.ts).
import powershell from 'highlight.js/lib/languages/powershell';
import { common, createLowlight } from 'lowlight';

/** The highlighter with the common language set and PowerShell. */
export const lowlight = createLowlight({ ...common, powershell });
