// A rich-text selection (as HTML) turned into Markdown, as the writing assistant's input.

const ENTITIES: Record<string, string> = {
  '&amp;': '&',
  '&lt;': '<',
  '&gt;': '>',
  '&quot;': '"',
  '&#39;': "'",
};

function decode(text: string): string {
  return text.replace(/&(?:amp|lt|gt|quot|#39);/g, (entity) => ENTITIES[entity] ?? entity);
}

function stripTags(html: string): string {
  return html.replace(/<[^>]+>/g, '');
}

function attr(tag: string, name: string): string | null {
  const match = new RegExp(`\\b${name}\\s*=\\s*("([^"]*)"|'([^']*)')`, 'i').exec(tag);
  return match ? decode(match[2] ?? match[3] ?? '') : null;
}

function percentDecode(href: string): string {
  try {
    return decodeURIComponent(href);
  } catch {
    return href;
  }
}

function listItems(inner: string, ordered: boolean): string {
  let n = 0;
  const out: string[] = [];
  for (const match of inner.matchAll(/<li\b([^>]*)>([\s\S]*?)<\/li>/gi)) {
    const attrs = match[1] ?? '';
    let text = match[2] ?? '';
    const para = /^\s*<p[^>]*>([\s\S]*?)<\/p>\s*$/i.exec(text);
    if (para) text = para[1] ?? '';
    text = text.replace(/<\/?p[^>]*>/gi, ' ').trim();
    const checked = /data-checked\s*=\s*"(true|false)"/i.exec(attrs);
    if (checked) out.push(`- [${checked[1] === 'true' ? 'x' : ' '}] ${text}`);
    else if (ordered) out.push(`${++n}. ${text}`);
    else out.push(`- ${text}`);
  }
  return `\n${out.join('\n')}\n\n`;
}

/**
 * Converts the HTML of a selection to Markdown.
 * `mapSource` turns a displayed image source back into the stored reference.
 */
export function selectionToMarkdown(
  html: string,
  mapSource: (src: string) => string = (src) => src,
): string {
  const aside: string[] = [];
  const park = (kind: string, text: string) => {
    aside.push(text);
    return `\n%%${kind}_${aside.length - 1}%%\n`;
  };
  let md = html;
  md = md.replace(
    /<pre[^>]*>\s*<code([^>]*)>([\s\S]*?)<\/code>\s*<\/pre>/gi,
    (_all, attrs: string, code: string) => {
      const language = /class\s*=\s*"[^"]*\blanguage-([^\s"]+)/i.exec(attrs)?.[1] ?? '';
      return `\n\`\`\`${language}\n${decode(stripTags(code)).replace(/\n$/, '')}\n\`\`\`\n\n`;
    },
  );
  md = md.replace(
    /<h([1-6])[^>]*>(.*?)<\/h\1>/gi,
    (_all, level: string, text: string) => `\n${'#'.repeat(Number(level))} ${text}\n\n`,
  );
  md = md
    .replace(/<\/?(?:strong|b)>/gi, '**')
    .replace(/<\/?(?:em|i)>/gi, '*')
    .replace(/<\/?(?:s|del)>/gi, '~~')
    .replace(/<\/?sub>/gi, '~')
    .replace(/<\/?sup>/gi, '^')
    .replace(/<code[^>]*>([\s\S]*?)<\/code>/gi, (_all, code: string) => `\`${code}\``)
    .replace(/<mark>([\s\S]*?)<\/mark>/gi, '==$1==');
  md = md.replace(/<blockquote[^>]*>([\s\S]*?)<\/blockquote>/gi, (_all, inner: string) => {
    const paragraphs = [...inner.matchAll(/<p[^>]*>([\s\S]*?)<\/p>/gi)].map((m) => m[1] ?? '');
    const parts = paragraphs.length ? paragraphs : [inner];
    return `\n${parts.map((p) => `> ${p.replace(/<br\s*\/?>/gi, '\n> ')}\n`).join('')}\n`;
  });
  md = md.replace(/<a\b([^>]*)>([\s\S]*?)<\/a>/gi, (_all, attrs: string, text: string) => {
    const href = attr(`<a ${attrs}>`, 'href') ?? '';
    return `[${text}](${percentDecode(href)})`;
  });
  md = md.replace(/<img\b[^>]*>/gi, (tag) => {
    const src = mapSource(attr(tag, 'src') ?? '');
    const size = attr(tag, 'data-size') ?? 'full';
    const alt = attr(tag, 'alt') ?? '';
    return `![${alt}${size !== 'full' ? `|size=${size}` : ''}](${src})`;
  });
  md = md.replace(/<div\b[^>]*data-pdf-src[^>]*>[\s\S]*?<\/div>/gi, (tag) => {
    const src = attr(tag, 'data-pdf-src') ?? '';
    const name = attr(tag, 'data-pdf-name') || src.split('/').pop() || 'file.pdf';
    return park(
      'PDF',
      `<div data-pdf-src="${src}" data-pdf-name="${name}" class="pdf-embed"></div>`,
    );
  });
  md = md.replace(/<details\b[\s\S]*?<\/details>/gi, (whole) => park('DETAILS', whole));
  md = md.replace(/<table\b[\s\S]*?<\/table>/gi, (whole) => park('TABLE', whole));
  md = md.replace(/<hr\s*\/?>/gi, '\n---\n\n');
  md = md.replace(/<(ul|ol)\b[^>]*>([\s\S]*?)<\/\1>/gi, (_all, tag: string, inner: string) =>
    listItems(inner, tag.toLowerCase() === 'ol'),
  );
  md = md.replace(/<p[^>]*>([\s\S]*?)<\/p>/gi, '$1\n\n').replace(/<br\s*\/?>/gi, '\n');
  md = decode(md.replace(/<(?!\/?u>|mark data-color|\/mark>)[^>]+>/gi, ''));
  md = md.replace(/\n{3,}/g, '\n\n');
  md = md.replace(
    /\n*%%(?:PDF|DETAILS|TABLE)_(\d+)%%\n*/g,
    (_all, n: string) => `\n\n${aside[Number(n)] ?? ''}\n\n`,
  );
  return `${md.trim()}\n`;
}
