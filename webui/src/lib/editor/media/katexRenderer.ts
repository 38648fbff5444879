// The math renderer with its style sheet: a module of its own so that it is fetched only when a
// note shows maths or the math dialog opens (see mathRender.ts).
import katex from 'katex';
import 'katex/dist/katex.min.css';
import type { TexRenderer } from './mathRender';

/** TeX to HTML, errors shown inline in the formula's place. */
export const katexRenderer: TexRenderer = (tex, display) =>
  katex.renderToString(tex, { displayMode: display, throwOnError: false, strict: 'ignore' });
