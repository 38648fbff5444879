// The syntax highlighter of code blocks, built once for every editor.
import powershell from 'highlight.js/lib/languages/powershell';
import { common, createLowlight } from 'lowlight';

/** The highlighter with the common language set and PowerShell. */
export const lowlight = createLowlight({ ...common, powershell });
