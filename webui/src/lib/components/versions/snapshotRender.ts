// Turns the HTML of a stored version into an inert preview: a fixed allow-list sanitiser, then
// rewrites that disable links, keep only local images, show tasks, tables, secrets, callouts and
// formulas without running anything, and leave diagrams as buttons until asked. A version is
// untrusted text (another program, a sync peer, an old backup may have written it).
import DOMPurify from 'dompurify';
import katex from 'katex';
import { calloutGroup, calloutIcon, defaultCalloutTitle } from '$lib/editor/content/callouts';

export type Translate = (key: string, values?: Record<string, unknown>) => string;

export interface SnapshotEnv {
  t: Translate;
  /** An English interface text in the current language (default callout titles). */
  english: (text: string) => string;
  /** The page's own address, for `blob:` images of its own origin. */
  origin: string;
}

const ALLOWED_TAGS = [
  'a', 'abbr', 'b', 'blockquote', 'br', 'caption', 'code', 'col', 'colgroup', 'dd', 'del',
  'details', 'div', 'dl', 'dt', 'em', 'figcaption', 'figure', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6',
  'hr', 'i', 'img', 'kbd', 'li', 'mark', 'ol', 'p', 'pre', 'q', 'rp', 'rt', 'ruby', 's', 'samp',
  'small', 'span', 'strong', 'sub', 'summary', 'sup', 'table', 'tbody', 'td', 'tfoot', 'th',
  'thead', 'tr', 'u', 'ul', 'var', 'wbr',
]; // prettier-ignore

const DATA_ATTRS = [
  'data-type', 'data-checked', 'data-size', 'data-language', 'data-secret-block',
  'data-math-inline', 'data-math-block', 'data-callout', 'data-callout-title',
  'data-callout-foldable', 'data-callout-folded', 'data-wiki-link', 'data-path', 'data-title',
  'data-aliased', 'data-bg-color', 'data-pdf-src', 'data-pdf-name', 'data-page-break',
]; // prettier-ignore

const PLAIN_ATTRS = [
  'alt', 'class', 'colspan', 'dir', 'height', 'lang', 'open', 'reversed', 'rowspan', 'scope',
  'span', 'start', 'style', 'title', 'value', 'width',
]; // prettier-ignore

const URI_VALUES =
  /^(?:https?:|mailto:|tel:|asset:|imgproxy:|blob:|data:image\/(?:png|jpeg|gif|webp|avif|bmp);|#)/i;

const BLOCKED = new Set(
  'script style iframe object embed form input textarea select video audio svg math'.split(' '),
);

const KEPT_STYLES = new Set([
  'color',
  'background-color',
  'font-weight',
  'font-style',
  'font-size',
  'text-align',
  'text-decoration-line',
  'text-decoration-color',
  'vertical-align',
]);
const UNSAFE_STYLE_VALUE = /(?:url|var|expression)\s*\(|\\|@/i;

const XHTML = 'http://www.w3.org/1999/xhtml';

type PurifyConfig = Parameters<typeof DOMPurify.sanitize>[1] & object;

/** Sanitises into a fragment (never null). */
export function purify(html: string, config: PurifyConfig): DocumentFragment {
  const out: DocumentFragment | null = DOMPurify.sanitize(html, {
    ...config,
    RETURN_DOM_FRAGMENT: true,
  });
  return out ?? document.createDocumentFragment();
}

/** Whether this web view can sanitise at all. */
export function sanitizerUsable(): boolean {
  return DOMPurify.isSupported;
}

/** The version's HTML through the allow-list, and whether active content was taken out. */
export function sanitizeVersionHtml(html: string): {
  fragment: DocumentFragment;
  blocked: boolean;
} {
  const fragment = purify(html, {
    ALLOWED_TAGS,
    ALLOWED_ATTR: [...PLAIN_ATTRS, 'href', 'src', ...DATA_ATTRS],
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    // Only `href` and `src` carry addresses; every other kept attribute skips the URI check.
    ADD_URI_SAFE_ATTR: [...PLAIN_ATTRS, ...DATA_ATTRS],
    ALLOWED_URI_REGEXP: URI_VALUES,
    ALLOWED_NAMESPACES: [XHTML],
  });
  const blocked = DOMPurify.removed.some(
    (item) => 'element' in item && BLOCKED.has(item.element.nodeName.toLowerCase()),
  );
  return { fragment, blocked };
}

/** An inline style with only the kept properties and no value that could load or escape. */
export function filterStyle(style: string): string {
  const kept: string[] = [];
  for (const declaration of style.split(';')) {
    const colon = declaration.indexOf(':');
    if (colon < 0) continue;
    const name = declaration.slice(0, colon).trim().toLowerCase();
    const value = declaration.slice(colon + 1).trim();
    if (!KEPT_STYLES.has(name) || value === '' || UNSAFE_STYLE_VALUE.test(value)) continue;
    kept.push(`${name}: ${value}`);
  }
  return kept.join('; ');
}

const DATA_IMAGE = /^data:image\/(?:png|jpeg|gif|webp|avif|bmp);base64,[A-Za-z0-9+/]*={0,2}$/i;
// Local files only. Remote pictures come through the image proxy; a preview fetches nothing
// remote, so proxy addresses are refused like any web address.
const ASSET_HOST = 'asset.localhost';

/** Whether a preview may load an image from `src`. */
export function imageSourceAccepted(src: string, origin: string): boolean {
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u0020\u007f]/.test(src)) return false;
  if (/^asset:\/\//i.test(src)) return true;
  if (DATA_IMAGE.test(src)) return src.slice(src.indexOf(',') + 1).length % 4 === 0;
  let url: URL;
  try {
    url = new URL(src);
  } catch {
    return false;
  }
  if (url.protocol === 'blob:') {
    try {
      // Compared as scheme and host: custom schemes have an opaque `origin`.
      const inner = new URL(src.slice(5));
      const page = new URL(origin);
      return inner.protocol === page.protocol && inner.host === page.host;
    } catch {
      return false;
    }
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
  return url.hostname === ASSET_HOST && !url.username && !url.password && !url.port;
}

function message(doc: Document, text: string): HTMLParagraphElement {
  const p = doc.createElement('p');
  p.className = 'snapshot-message';
  p.textContent = text;
  return p;
}

function preformatted(doc: Document, text: string): HTMLPreElement {
  const pre = doc.createElement('pre');
  pre.textContent = text;
  return pre;
}

function disclosure(doc: Document, title: string, content: Node): HTMLDetailsElement {
  const details = doc.createElement('details');
  const summary = doc.createElement('summary');
  summary.textContent = title;
  details.append(summary, content);
  return details;
}

function decode(value: string): string {
  try {
    return decodeURIComponent(value);
  } catch {
    return value;
  }
}

const LANGUAGE_CLASS = /^language-[A-Za-z0-9_+-]+$/;

function elementPass(root: DocumentFragment, env: SnapshotEnv): void {
  const doc = root.ownerDocument;
  for (const element of Array.from(root.querySelectorAll('*'))) {
    const style = element.getAttribute('style');
    if (style !== null) {
      const kept = filterStyle(style);
      if (kept) element.setAttribute('style', kept);
      else element.removeAttribute('style');
    }
    const language =
      element.tagName === 'CODE'
        ? Array.from(element.classList).find((name) => LANGUAGE_CLASS.test(name))
        : undefined;
    element.removeAttribute('class');
    if (language) element.className = language;
    if (element.hasAttribute('data-wiki-link')) {
      element.classList.add('snapshot-wiki-link');
      const title = element.getAttribute('data-title') || element.textContent || '';
      element.setAttribute('title', env.t('snapshot.wiki', { title }));
      element.setAttribute('aria-disabled', 'true');
    }
    if (element.hasAttribute('data-page-break')) element.classList.add('snapshot-page-break');
    if (element.tagName === 'A' && element.hasAttribute('href')) {
      const existing = element.getAttribute('title');
      const title = existing ? `${existing} — ` : '';
      const url = element.getAttribute('href') ?? '';
      element.setAttribute('title', env.t('snapshot.link', { title, url }));
      element.removeAttribute('href');
      element.setAttribute('aria-disabled', 'true');
    }
    if (element.hasAttribute('data-pdf-src')) {
      const name = element.getAttribute('data-pdf-name') || 'PDF attachment';
      const source = element.getAttribute('data-pdf-src') ?? '';
      element.prepend(message(doc, env.t('snapshot.pdf', { name, source })));
    }
    if (element.tagName === 'IMG') {
      const img = element as HTMLImageElement;
      const src = img.getAttribute('src') ?? '';
      const alt = img.getAttribute('alt') || src;
      if (!imageSourceAccepted(src, env.origin)) {
        img.replaceWith(message(doc, env.t('snapshot.imageBlocked', { alt })));
        continue;
      }
      img.setAttribute('loading', 'lazy');
      img.setAttribute('decoding', 'async');
      img.setAttribute('referrerpolicy', 'no-referrer');
      img.crossOrigin = 'anonymous';
      img.addEventListener(
        'error',
        () => img.replaceWith(message(doc, env.t('snapshot.imageFailed', { source: alt }))),
        { once: true },
      );
    }
    if (element.tagName === 'LI' && element.getAttribute('data-type') === 'taskItem') {
      const content = doc.createElement('div');
      while (element.firstChild) content.append(element.firstChild);
      const box = doc.createElement('input');
      box.type = 'checkbox';
      box.disabled = true;
      box.checked = element.getAttribute('data-checked') === 'true';
      box.setAttribute(
        'aria-label',
        env.t(box.checked ? 'snapshot.taskDone' : 'snapshot.taskOpen'),
      );
      element.classList.add('snapshot-task');
      element.append(box, content);
    }
    if (element.tagName === 'TABLE') {
      const region = doc.createElement('div');
      region.className = 'snapshot-table';
      region.tabIndex = 0;
      region.setAttribute('role', 'region');
      region.setAttribute('aria-label', env.t('snapshot.table'));
      element.replaceWith(region);
      region.append(element);
    }
  }
}

function secretPass(root: DocumentFragment, env: SnapshotEnv): void {
  const doc = root.ownerDocument;
  for (const element of Array.from(root.querySelectorAll('[data-secret-block]'))) {
    const payload = element.getAttribute('data-secret-block') ?? '';
    element.replaceChildren();
    element.className = 'snapshot-secret';
    let parsed: unknown = undefined;
    let malformed = false;
    try {
      parsed = JSON.parse(decodeURIComponent(payload));
    } catch {
      malformed = true;
    }
    const raw = parsed as { title?: unknown } | null;
    const title =
      raw && typeof raw === 'object' && typeof raw.title === 'string' && raw.title.trim()
        ? raw.title.trim()
        : 'Encrypted secret';
    const heading = doc.createElement('strong');
    heading.textContent = title;
    element.append(heading, message(doc, env.t('snapshot.secretLocked')));
    if (malformed) {
      element.append(
        message(doc, env.t('ui.the_stored_secret_payload_is_malformed_it_cannot_be_previewed')),
        disclosure(doc, env.t('ui.stored_secret_payload'), preformatted(doc, payload)),
      );
    }
    element.removeAttribute('data-secret-block');
  }
}

function calloutIconElement(doc: Document, kind: string): Element {
  const holder = doc.createElement('span');
  holder.className = 'snapshot-callout-icon';
  holder.setAttribute('aria-hidden', 'true');
  const svg = purify(calloutIcon(calloutGroup(kind), 18), {
    USE_PROFILES: { svg: true },
  });
  holder.append(svg);
  return holder;
}

function calloutPass(root: DocumentFragment, env: SnapshotEnv): void {
  const doc = root.ownerDocument;
  const callouts = Array.from(root.querySelectorAll('[data-callout]')).reverse();
  for (const source of callouts) {
    const kind = source.getAttribute('data-callout') || 'note';
    const fallback = defaultCalloutTitle(kind.trim());
    const explicit = source.getAttribute('data-callout-title');
    const foldable = source.getAttribute('data-callout-foldable') === 'true';
    const box = doc.createElement(foldable ? 'details' : 'div');
    if (foldable && source.getAttribute('data-callout-folded') !== 'true') {
      box.setAttribute('open', '');
    }
    box.className = 'snapshot-callout';
    box.style.setProperty('--snapshot-callout-color', `var(--callout-${calloutGroup(kind)})`);
    const header = doc.createElement(foldable ? 'summary' : 'div');
    header.classList.add('snapshot-callout-header');
    const strong = doc.createElement('strong');
    strong.textContent = explicit ?? env.english(fallback);
    header.append(calloutIconElement(doc, kind), strong);
    if (explicit !== null && explicit !== fallback) {
      const small = doc.createElement('small');
      small.textContent = env.english(fallback);
      header.append(' ', small);
    }
    const body = doc.createElement('div');
    body.className = 'snapshot-callout-body';
    while (source.firstChild) body.append(source.firstChild);
    box.append(header, body);
    source.replaceWith(box);
  }
}

/** A TeX formula as sanitised markup; throws what the renderer throws. */
export function renderFormula(tex: string, display: boolean): DocumentFragment {
  const html = katex.renderToString(tex, {
    displayMode: display,
    trust: false,
    throwOnError: true,
    strict: 'ignore',
  });
  return purify(html, {
    USE_PROFILES: { html: true, mathMl: true, svg: true },
    FORBID_TAGS: ['style', 'a', 'img', 'image', 'foreignobject'],
    FORBID_ATTR: ['href', 'xlink:href', 'src'],
  });
}

function mathPass(root: DocumentFragment, env: SnapshotEnv): void {
  const doc = root.ownerDocument;
  for (const element of Array.from(root.querySelectorAll('[data-math-inline],[data-math-block]'))) {
    const display = element.hasAttribute('data-math-block');
    const tex = decode(
      element.getAttribute(display ? 'data-math-block' : 'data-math-inline') ?? '',
    );
    element.classList.add(display ? 'snapshot-math-block' : 'snapshot-math-inline');
    try {
      element.replaceChildren(renderFormula(tex, display));
    } catch (error) {
      const code = doc.createElement('code');
      code.textContent = tex;
      const value0 = error instanceof Error ? error.message : String(error);
      element.replaceChildren(code, ' ', env.t('ui.math_could_not_be_rendered', { value0 }));
    }
    element.removeAttribute('data-math-inline');
    element.removeAttribute('data-math-block');
  }
}

/** The diagram blocks to add: the code element and its source, in document order. */
function diagramSources(root: DocumentFragment): { pre: Element; source: string }[] {
  const found: { pre: Element; source: string }[] = [];
  for (const pre of Array.from(root.querySelectorAll('pre'))) {
    const code = pre.querySelector(':scope > code.language-mermaid');
    if (code || pre.getAttribute('data-language') === 'mermaid') {
      found.push({ pre, source: (code ?? pre).textContent ?? '' });
    }
  }
  return found;
}

/** One diagram slot waiting for its button: the preview attaches the render action. */
export interface DiagramSlot {
  block: HTMLElement;
  button: HTMLButtonElement;
  status: HTMLElement;
  output: HTMLElement;
  source: string;
}

function diagramPass(root: DocumentFragment, env: SnapshotEnv): DiagramSlot[] {
  const doc = root.ownerDocument;
  return diagramSources(root).map(({ pre, source }) => {
    const block = doc.createElement('div');
    block.className = 'snapshot-diagram';
    const button = doc.createElement('button');
    button.type = 'button';
    button.textContent = env.t('ui.render_diagram');
    const status = doc.createElement('p');
    status.setAttribute('role', 'status');
    const output = doc.createElement('div');
    output.className = 'snapshot-diagram-output';
    block.append(button, status, output);
    pre.after(block);
    return { block, button, status, output, source };
  });
}

export interface RenderedSnapshot {
  diagrams: DiagramSlot[];
}

/** Replaces the children of `body` with the inert preview of `html`. */
export function renderSnapshot(
  body: HTMLElement,
  html: string,
  env: SnapshotEnv,
): RenderedSnapshot {
  const doc = body.ownerDocument;
  try {
    if (!sanitizerUsable()) throw new Error(env.t('error.safeHtml'));
    const { fragment, blocked } = sanitizeVersionHtml(html);
    elementPass(fragment, env);
    secretPass(fragment, env);
    calloutPass(fragment, env);
    mathPass(fragment, env);
    const diagrams = diagramPass(fragment, env);
    if (blocked) {
      fragment.prepend(
        disclosure(
          doc,
          env.t('ui.active_or_unsupported_embedded_content_was_blocked_view_suppli_a3ac67'),
          preformatted(doc, html),
        ),
      );
    }
    if (html.trim() === '') body.replaceChildren(message(doc, env.t('snapshot.empty')));
    else body.replaceChildren(fragment);
    return { diagrams: html.trim() === '' ? [] : diagrams };
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    body.replaceChildren(
      message(doc, `Snapshot could not be rendered: ${text} Showing supplied HTML as text.`),
      preformatted(doc, html),
    );
    return { diagrams: [] };
  }
}
