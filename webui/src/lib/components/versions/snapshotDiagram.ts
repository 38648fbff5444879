// Draws one diagram of a snapshot preview when its button is pressed. The diagram library is
// configured globally, so renders run one after another through one chain, each restoring the
// configuration it found before the next one starts.
import DOMPurify from 'dompurify';
import { purify, type DiagramSlot, type Translate } from './snapshotRender';

/** The part of the diagram library a preview uses. */
export interface SnapshotDiagramLibrary {
  initialize(config: Record<string, unknown>): void;
  mermaidAPI: {
    getConfig(): Record<string, unknown>;
    getDiagramFromText(text: string): Promise<{ db: unknown }>;
  };
  render(id: string, text: string, container?: Element): Promise<{ svg: string }>;
}

type Loader = () => Promise<SnapshotDiagramLibrary>;

const defaultLoader: Loader = async () =>
  (await import('mermaid')).default as unknown as SnapshotDiagramLibrary;

let loader: Loader = defaultLoader;
let library: Promise<SnapshotDiagramLibrary> | null = null;
let chain: Promise<void> = Promise.resolve();
let counter = 0;

/** Replaces the library loader (tests). */
export function setSnapshotDiagramLoader(next: Loader | null): void {
  loader = next ?? defaultLoader;
  library = null;
  chain = Promise.resolve();
}

function load(): Promise<SnapshotDiagramLibrary> {
  library ??= loader().catch((error: unknown) => {
    library = null;
    throw error;
  });
  return library;
}

const PROTECTED = [
  'secure',
  'securityLevel',
  'startOnLoad',
  'htmlLabels',
  'flowchart',
  'theme',
  'themeCSS',
  'themeVariables',
  'fontFamily',
  'dompurifyConfig',
  'suppressErrorRendering',
];

function configure(lib: SnapshotDiagramLibrary): void {
  const dark = document.documentElement.classList.contains('dark');
  lib.initialize({
    startOnLoad: false,
    securityLevel: 'strict',
    suppressErrorRendering: true,
    theme: dark ? 'dark' : 'default',
    fontFamily: 'inherit',
    htmlLabels: false,
    flowchart: { htmlLabels: false },
    secure: PROTECTED,
  });
}

/** Whether the parsed diagram has a node that shows an image. */
export function diagramHasImages(db: unknown): boolean {
  const source = db as {
    getVertices?: () => Map<string, { img?: unknown }> | Record<string, { img?: unknown }>;
    getData?: () => { nodes?: { img?: unknown }[] };
  };
  const vertices = source.getVertices?.();
  const list = vertices instanceof Map ? [...vertices.values()] : Object.values(vertices ?? {});
  if (list.some((node) => Boolean(node?.img))) return true;
  const nodes = source.getData?.()?.nodes ?? [];
  return nodes.some((node) => Boolean(node?.img));
}

const LOCAL_URL = /^\s*url\(\s*#[^)]*\)\s*$/i;

/** The library's SVG with scripts, styles, foreign content, links and outside references gone. */
export function sanitizeDiagramSvg(svg: string): {
  element: SVGSVGElement | null;
  removed: boolean;
} {
  const fragment = purify(svg, {
    USE_PROFILES: { svg: true, svgFilters: true },
    FORBID_TAGS: ['style', 'foreignobject', 'image', 'use', 'a'],
    FORBID_ATTR: ['style', 'href', 'xlink:href'],
  });
  const removed = DOMPurify.removed.some(
    (item) =>
      'element' in item &&
      ['foreignobject', 'image', 'use'].includes(item.element.nodeName.toLowerCase()),
  );
  for (const element of Array.from(fragment.querySelectorAll('*'))) {
    element.removeAttribute('class');
    for (const attribute of Array.from(element.attributes)) {
      if (attribute.value.toLowerCase().includes('url(') && !LOCAL_URL.test(attribute.value)) {
        element.removeAttribute(attribute.name);
      }
    }
  }
  const element = fragment.querySelector('svg');
  return { element, removed };
}

/** Renders the slot's diagram after every earlier render has finished. */
export function renderSnapshotDiagram(
  slot: DiagramSlot,
  t: Translate,
  isCurrent: () => boolean,
): Promise<void> {
  const { block, button, status, output, source } = slot;
  button.disabled = true;
  status.textContent = t('ui.rendering_diagram');
  const live = () => isCurrent() && block.isConnected;
  const run = async () => {
    let staging: HTMLElement | null = null;
    let lib: SnapshotDiagramLibrary | null = null;
    let saved: Record<string, unknown> | null = null;
    try {
      lib = await load();
      if (!live()) return;
      saved = lib.mermaidAPI.getConfig();
      configure(lib);
      const parsed = await lib.mermaidAPI.getDiagramFromText(source);
      if (diagramHasImages(parsed.db)) throw new Error(t('error.snapshotImages'));
      if (!live()) return;
      staging = document.createElement('div');
      staging.hidden = true;
      staging.inert = true;
      block.append(staging);
      counter += 1;
      const { svg } = await lib.render(`snapshot-diagram-${counter}`, source, staging);
      if (!live()) return;
      const { element, removed } = sanitizeDiagramSvg(svg);
      if (!element) throw new Error(t('error.snapshotDiagram'));
      element.setAttribute('role', 'img');
      element.setAttribute('aria-label', t('snapshot.diagram'));
      output.replaceChildren(element);
      status.textContent = removed
        ? 'Rendered with unsupported embedded content blocked. Original source remains above.'
        : 'Rendered. Original source remains above.';
      button.textContent = t('ui.render_again');
    } catch (error) {
      if (!live()) return;
      const value0 = error instanceof Error ? error.message : String(error);
      status.textContent = t('ui.diagram_could_not_be_rendered_original_source_remains_above', {
        value0,
      });
      button.textContent = t('ui.retry_ba143d');
    } finally {
      staging?.remove();
      if (lib && saved) lib.initialize(saved);
      button.disabled = false;
    }
  };
  const next = chain.then(run, run);
  chain = next.catch(() => {});
  return next;
}
