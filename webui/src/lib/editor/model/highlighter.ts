// The syntax highlighter of code blocks, built once for every editor.
import { common, createLowlight } from 'lowlight';

/** The highlighter with the common language set. */
export const lowlight = createLowlight(common);
