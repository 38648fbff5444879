// What pasted and dropped content is: Markdown text or rich HTML, a lone image, a file's kind,
// and the Markdown an attachment is written as.

/** The kind of an attachment. */
export type AttachmentKind = 'image' | 'pdf' | 'file';

const BLOCK_MARKDOWN = [
  /^ {0,3}#{1,6}\s+\S/,
  /^ {0,3}>/,
  /^ {0,3}(?:[-*+]|\d+[.)])\s+\S/,
  /^ {0,3}(?:```|~~~)/,
  /^ {0,3}\|.*\|\s*$/,
  /^ {0,3}(?:(?:-\s*){3,}|(?:\*\s*){3,}|(?:_\s*){3,})$/,
  /^ {0,3}:::img-grid/,
];

const INLINE_MARKDOWN = [
  /\*\*[^*\n]+\*\*/,
  /__[^_\n]+__/,
  /~~[^~\n]+~~/,
  /==[^=\n]+==/,
  /`[^`\n]+`/,
  /!?\[[^\]\n]*\]\([^)\s]+[^)]*\)/,
  /\[\[[^\]\n]+\]\]/,
  /(?:^|[\s\p{P}])\*[^*\s][^*\n]*\*(?=$|[\s\p{P}])/u,
];

/** Plain text that reads as Markdown (and is not a bare URL). */
export function looksLikeMarkdown(text: string): boolean {
  if (!text.trim()) return false;
  if (/^\s*[a-z][a-z0-9+.-]*:\/\/\S+\s*$/i.test(text)) return false;
  const lines = text.split(/\r\n?|\n/);
  if (lines.some((line) => BLOCK_MARKDOWN.some((rule) => rule.test(line)))) return true;
  return INLINE_MARKDOWN.some((rule) => rule.test(text));
}

const RICH_TAGS =
  /<(?:h[1-6]|ul|ol|li|table|blockquote|pre|code|a|img|strong|b|em|i|u|s|del|mark|hr)\b/i;

/** HTML carrying structure or formatting of its own. */
export function looksLikeRichHtml(html: string): boolean {
  return RICH_TAGS.test(html);
}

/** Empty HTML, or HTML that is only one image (a screenshot put on the clipboard). */
export function isImageOnlyHtml(html: string): boolean {
  const rest = html
    .trim()
    .replace(/^<meta\b[^>]*>\s*/i, '')
    .trim();
  return rest === '' || /^<img\b[^>]*>$/i.test(rest);
}

const DROPPED_STYLES = /^(?:color|background-color|background|font-family|font-size|font)$/i;

/** Pasted HTML without its colours and fonts; images keep only the attributes notes store. */
export function cleanPastedHtml(html: string, displaySource?: (src: string) => string): string {
  const template = document.createElement('template');
  template.innerHTML = html;
  const root = template.content;
  for (const image of Array.from(root.querySelectorAll('img'))) {
    for (const attribute of Array.from(image.attributes)) {
      if (!['src', 'alt', 'title', 'data-size', 'width', 'height'].includes(attribute.name))
        image.removeAttribute(attribute.name);
    }
    // Web images show through the image proxy like every image the reader puts in.
    const src = image.getAttribute('src');
    if (src && displaySource) image.setAttribute('src', displaySource(src));
    const alt = image.getAttribute('alt') ?? '';
    const size = /^(.*)\|(small|medium|full)$/.exec(alt);
    if (size) {
      image.setAttribute('alt', size[1]!);
      image.setAttribute('data-size', size[2]!);
    }
  }
  if (!/style=|<font\b/i.test(html)) return template.innerHTML;
  try {
    for (const element of Array.from(root.querySelectorAll<HTMLElement>('[style]'))) {
      const kept = (element.getAttribute('style') ?? '')
        .split(';')
        .map((part) => part.trim())
        .filter((part) => part && !DROPPED_STYLES.test(part.split(':')[0]!.trim()));
      if (kept.length) element.setAttribute('style', kept.join('; '));
      else element.removeAttribute('style');
    }
    for (const font of Array.from(root.querySelectorAll('font'))) {
      for (const name of ['color', 'face', 'size']) font.removeAttribute(name);
    }
  } catch (error) {
    console.error('[paste] style strip failed', error);
    return html;
  }
  return template.innerHTML;
}

/** A browser file's kind by its MIME type. */
export function kindOfType(type: string): AttachmentKind {
  if (type.startsWith('image/')) return 'image';
  if (type === 'application/pdf') return 'pdf';
  return 'file';
}

const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'ico']);

/** A dropped path's kind by its extension. */
export function kindOfName(name: string): AttachmentKind {
  const extension = /\.([^./\\]+)$/.exec(name)?.[1]?.toLowerCase() ?? '';
  if (IMAGE_EXTENSIONS.has(extension)) return 'image';
  if (extension === 'pdf') return 'pdf';
  return 'file';
}

/** The stored path as the note writes it: forward slashes, each segment percent-encoded. */
export function attachmentReference(stored: string): string {
  return stored.replace(/\\/g, '/').split('/').map(encodeURIComponent).join('/');
}

const escapeLabel = (text: string) => text.replace(/[[\]\\]/g, (ch) => `\\${ch}`);

/** The label of a non-image attachment: "{name} ({kB} kB)". */
export function attachmentLabel(name: string, size: number): string {
  return `${name} (${Math.round(size / 1024)} kB)`;
}

/** The Markdown the text editor inserts for an attachment. */
export function attachmentMarkdown(
  name: string,
  reference: string,
  kind: AttachmentKind,
  size: number,
): string {
  if (kind === 'image') return `![${escapeLabel(name)}](${reference}) `;
  return `[${escapeLabel(attachmentLabel(name, size))}](${reference}) `;
}
