// TeX to HTML through the math renderer, with a bounded cache so rebuilding a document does not
// typeset identical formulas again. The renderer comes on first need: it and its style sheet were
// about a seventh of the editor's code, and a note without maths needs neither.
import { LazyLibrary } from '../model/lazyLibrary';

/** Most rendered formulas one editor keeps. */
export const MATH_CACHE_LIMIT = 512;

/** Rendered formulas by kind and TeX; the oldest inserted entry leaves first, hits do not refresh. */
export class MathCache {
  private readonly entries = new Map<string, string>();

  constructor(readonly limit = MATH_CACHE_LIMIT) {}

  get(key: string): string | undefined {
    return this.entries.get(key);
  }

  set(key: string, html: string): void {
    this.entries.set(key, html);
    while (this.entries.size > this.limit) {
      const oldest = this.entries.keys().next().value;
      if (oldest === undefined) break;
      this.entries.delete(oldest);
    }
  }

  get size(): number {
    return this.entries.size;
  }
}

/** The renderer call, replaceable in tests. */
export type TexRenderer = (tex: string, display: boolean) => string;

/** The math renderer, imported when a note shows maths, the dialog opens or the pane prefetches. */
export const mathLibrary = new LazyLibrary<TexRenderer>(
  async () => (await import('./katexRenderer')).katexRenderer,
);

function loadedRenderer(): TexRenderer {
  const renderer = mathLibrary.current;
  if (!renderer) throw new Error('The math renderer is not loaded.');
  return renderer;
}

const escapeTex = (tex: string) =>
  tex.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/** The HTML of one formula; renderer failures become an error span holding the TeX. */
export function renderMath(
  tex: string,
  display: boolean,
  cache: MathCache,
  render?: TexRenderer,
): string {
  const key = `${display ? 'B' : 'I'}:${tex}`;
  const hit = cache.get(key);
  if (hit !== undefined) return hit;
  const renderer = render ?? loadedRenderer();
  let html: string;
  try {
    html = renderer(tex, display);
  } catch {
    html = `<span class="math-error">${escapeTex(tex)}</span>`;
  }
  cache.set(key, html);
  return html;
}

/** The preview of the math dialog: the error message as text when rendering throws. */
export function previewMath(
  tex: string,
  display: boolean,
  render: TexRenderer = loadedRenderer(),
): { html: string } | { error: string } {
  try {
    return { html: render(tex, display) };
  } catch (error) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
}
