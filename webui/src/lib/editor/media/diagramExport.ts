// A shown diagram as PNG or SVG: the PNG is drawn from a self-contained copy of the SVG at twice
// the shown size, on the page's background colour.
import { copyPngToClipboard, copyTextToClipboard, writeBytesTo } from '$lib/commands';
import { translateNow } from '$lib/i18n';
import { saveDialog } from '$lib/shell';

const SVG_NS = 'http://www.w3.org/2000/svg';
const XLINK_NS = 'http://www.w3.org/1999/xlink';

const isDark = () => document.documentElement.classList.contains('dark');

/** The size a diagram is drawn at: rounded, 800 × 600 when unknown, at least 100 each. */
export function exportSize(width: number, height: number): { width: number; height: number } {
  const w = Math.round(width) || 800;
  const h = Math.round(height) || 600;
  return { width: Math.max(100, w), height: Math.max(100, h) };
}

/** A standalone copy of a shown SVG: namespaces, fonts kept, outside images removed. */
export function standaloneSvg(svg: SVGSVGElement): string {
  const copy = svg.cloneNode(true) as SVGSVGElement;
  if (!copy.getAttribute('xmlns')) copy.setAttribute('xmlns', SVG_NS);
  if (!copy.getAttribute('xmlns:xlink')) copy.setAttribute('xmlns:xlink', XLINK_NS);
  const style = getComputedStyle(svg);
  copy.style.fontFamily = style.fontFamily;
  copy.style.lineHeight = style.lineHeight;
  for (const image of Array.from(copy.querySelectorAll('image'))) {
    const href = image.getAttribute('href') ?? image.getAttributeNS(XLINK_NS, 'href') ?? '';
    if (/^(http|\/\/|data:)/i.test(href)) image.remove();
  }
  return new XMLSerializer().serializeToString(copy);
}

/** The PNG bytes of a shown diagram. */
export async function diagramPng(svg: SVGSVGElement): Promise<Uint8Array> {
  const rect = svg.getBoundingClientRect();
  const { width, height } = exportSize(rect.width, rect.height);
  const source = standaloneSvg(svg);
  const url = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(source)}`;
  const image = await new Promise<HTMLImageElement>((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('SVG image load failed'));
    img.src = url;
  });
  const canvas = document.createElement('canvas');
  canvas.width = width * 2;
  canvas.height = height * 2;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('Canvas not supported');
  context.fillStyle = isDark() ? '#1e1e1e' : '#ffffff';
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  const blob = await new Promise<Blob>((resolve, reject) =>
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('toBlob failed'))), 'image/png'),
  );
  return new Uint8Array(await blob.arrayBuffer());
}

const isSecurityError = (error: unknown) =>
  error instanceof DOMException && error.name === 'SecurityError';

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Copies the diagram as PNG (its SVG text when the PNG is blocked); answers the notice. */
export async function copyDiagram(
  svg: SVGSVGElement,
  source: string,
  png: (svg: SVGSVGElement) => Promise<Uint8Array> = diagramPng,
): Promise<string> {
  try {
    await copyPngToClipboard(await png(svg));
    return translateNow('ui.copied');
  } catch (error) {
    if (isSecurityError(error)) {
      await copyTextToClipboard(source);
      return translateNow('ui.copiedSVG');
    }
    return translateNow('error.copy', { error: message(error) });
  }
}

/** Whether a chosen file name asks for SVG text. */
export const wantsSvg = (path: string) => /\.svg$/i.test(path);

/** Asks where to save, then writes SVG text or PNG bytes; answers the notice, or null. */
export async function saveDiagram(
  svg: SVGSVGElement,
  svgText: string,
  png: (svg: SVGSVGElement) => Promise<Uint8Array> = diagramPng,
): Promise<string | null> {
  let path: string | null;
  try {
    path = await saveDialog({
      defaultPath: 'diagram.png',
      filters: [
        { name: 'PNG Image', extensions: ['png'] },
        { name: 'SVG Image', extensions: ['svg'] },
      ],
    });
  } catch (error) {
    return translateNow('error.save', { error: message(error) });
  }
  if (!path) return null;
  try {
    const bytes = wantsSvg(path) ? new TextEncoder().encode(svgText) : await png(svg);
    await writeBytesTo(path, bytes);
    return translateNow('ui.saved');
  } catch (error) {
    if (isSecurityError(error)) return translateNow('error.pngBlocked');
    return translateNow('error.save', { error: message(error) });
  }
}
