// Turns the reader's blockquotes that open with a marker line into callout divs. The reader
// keeps the line break after the marker line, so the title line can be told from the body.
import { calloutGroup, parseCalloutMarker } from './callouts';

const BLOCK_CHILD =
  'p, ul, ol, blockquote, pre, h1, h2, h3, h4, h5, h6, table, hr, div[data-callout], ' +
  'div[data-secret-block], div[data-math-block], div[data-pdf-src], div[data-page-break]';

const LINE_BREAK = /\n|<br\s*\/?>\n?/i;

function convert(quote: Element): void {
  const first = quote.firstElementChild;
  if (!first || first.tagName !== 'P') return;
  const inner = first.innerHTML;
  // A title line ending in two spaces ends in a hard break rather than the kept soft one.
  const cut = LINE_BREAK.exec(inner);
  const lineHtml = cut ? inner.slice(0, cut.index) : inner;
  const rest = cut ? inner.slice(cut.index + cut[0].length) : '';
  const probe = quote.ownerDocument.createElement('div');
  probe.innerHTML = lineHtml;
  const marker = parseCalloutMarker(probe.textContent ?? '');
  if (!marker) return;
  const box = quote.ownerDocument.createElement('div');
  box.setAttribute('data-callout', marker.type);
  box.setAttribute('data-callout-foldable', String(marker.foldable));
  box.setAttribute('data-callout-folded', String(marker.folded));
  if (marker.title) box.setAttribute('data-callout-title', marker.title);
  box.setAttribute('class', 'callout');
  box.setAttribute('data-callout-group', calloutGroup(marker.type));
  if (rest.trim()) first.innerHTML = rest;
  else first.remove();
  while (quote.firstChild) box.append(quote.firstChild);
  const holdsBlock = Array.from(box.children).some((child) => child.matches(BLOCK_CHILD));
  if (!holdsBlock) box.append(quote.ownerDocument.createElement('p'));
  quote.replaceWith(box);
}

function walk(element: Element): void {
  // Children first, so a quote inside a quote is a callout before its parent is judged.
  for (const child of Array.from(element.children)) walk(child);
  if (element.tagName === 'BLOCKQUOTE') convert(element);
}

/** The reader's HTML with every qualifying blockquote made a callout. */
export function transformCallouts(html: string): string {
  if (!html.includes('[!')) return html;
  const template = document.createElement('template');
  template.innerHTML = html;
  const root = template.content;
  for (const child of Array.from(root.children)) walk(child);
  return template.innerHTML;
}
