// Media in a text sent to the AI are swapped for placeholders and put back before the answer is
// applied, so images, PDF embeds and reference definitions cannot be rewritten or lost. Code,
// math and HTML comments are skipped: what looks like media there is text.

export interface MediaMap {
  id: string;
  /** Placeholder → the markup it stands for, in text order. */
  entries: [string, string][];
}

interface Span {
  start: number;
  end: number;
}

const RAW_ELEMENTS = ['script', 'style', 'textarea', 'pre', 'code'];

/** The ranges where nothing counts as media. */
function opaqueRanges(text: string): Span[] {
  const spans: Span[] = [];
  const push = (start: number, end: number): void => {
    spans.push({ start, end });
  };
  // Fenced code blocks, line by line.
  const fence = /^ {0,3}(`{3,}|~{3,})[^\n]*\n?/gm;
  let m: RegExpExecArray | null;
  while ((m = fence.exec(text)) !== null) {
    const marker = m[1] ?? '```';
    const start = m.index;
    const close = new RegExp(
      `^ {0,3}${marker[0] === '`' ? '`' : '~'}{${marker.length},}[ \\t]*$`,
      'gm',
    );
    close.lastIndex = fence.lastIndex;
    const end = close.exec(text);
    const stop = end ? end.index + end[0].length : text.length;
    push(start, stop);
    fence.lastIndex = stop;
  }
  const inCode = (at: number): boolean => spans.some((s) => at >= s.start && at < s.end);
  // Math blocks, inline math, code spans and comments outside the fences.
  const inline = /\$\$[\s\S]*?\$\$|\$(?!\s)[^$\n]+?\$|(`+)[\s\S]*?\1|<!--[\s\S]*?-->/g;
  while ((m = inline.exec(text)) !== null) {
    if (!inCode(m.index)) push(m.index, m.index + m[0].length);
  }
  for (const tag of RAW_ELEMENTS) {
    const element = new RegExp(`<${tag}\\b[\\s\\S]*?</${tag}\\s*>`, 'gi');
    while ((m = element.exec(text)) !== null) push(m.index, m.index + m[0].length);
  }
  return spans;
}

/** End of the bracketed run that opens at `open`, or -1. */
function closing(text: string, open: number, left: string, right: string): number {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (c === '\\') {
      i++;
      continue;
    }
    if (c === '\n' && text[i + 1] === '\n') return -1;
    if (c === left) depth++;
    else if (c === right && --depth === 0) return i;
  }
  return -1;
}

function mediaSpans(text: string): Span[] {
  const found: Span[] = [];
  let m: RegExpExecArray | null;
  // Images: ![alt](dest "title"), ![alt][ref], ![alt][] and ![alt].
  for (let at = text.indexOf('!['); at !== -1; at = text.indexOf('![', at + 1)) {
    if (at > 0 && text[at - 1] === '\\') continue;
    const altEnd = closing(text, at + 1, '[', ']');
    if (altEnd === -1) continue;
    let end = altEnd + 1;
    if (text[end] === '(') {
      const close = closing(text, end, '(', ')');
      if (close === -1) continue;
      end = close + 1;
    } else if (text[end] === '[') {
      const close = closing(text, end, '[', ']');
      if (close !== -1) end = close + 1;
    }
    found.push({ start: at, end });
  }
  // Link reference definitions: a whole line "[label]: destination".
  const definition = /^ {0,3}\[(?:[^\]\\\n]|\\.){1,999}\]:[ \t]*\S[^\n]*$/gm;
  while ((m = definition.exec(text)) !== null) {
    found.push({ start: m.index, end: m.index + m[0].length });
  }
  // HTML images and whole PDF embeds.
  const img = /<img\b[^>]*>/gi;
  while ((m = img.exec(text)) !== null) found.push({ start: m.index, end: m.index + m[0].length });
  const div = /<div\b[^>]*\bclass\s*=\s*(["'])([^"']*)\1[^>]*>/gi;
  while ((m = div.exec(text)) !== null) {
    if (!(m[2] ?? '').split(/\s+/).includes('pdf-embed')) continue;
    const tags = /<div\b[^>]*>|<\/div\s*>/gi;
    tags.lastIndex = m.index + m[0].length;
    let depth = 1;
    let t: RegExpExecArray | null;
    let end = -1;
    while ((t = tags.exec(text)) !== null) {
      depth += t[0][1] === '/' ? -1 : 1;
      if (depth === 0) {
        end = t.index + t[0].length;
        break;
      }
    }
    if (end !== -1) found.push({ start: m.index, end });
  }
  return found;
}

/** A fresh placeholder id: a random UUID's 32 hexadecimal digits. */
export function placeholderId(uuid: () => string = () => crypto.randomUUID()): string {
  return uuid().replace(/-/g, '');
}

export function replaceMedia(text: string, id: string): { text: string; map: MediaMap } {
  const opaque = opaqueRanges(text);
  const candidates = mediaSpans(text)
    .filter((s) => !opaque.some((o) => s.start >= o.start && s.start < o.end))
    .sort((a, b) => a.start - b.start || b.end - a.end);
  const taken: Span[] = [];
  for (const span of candidates) {
    const last = taken[taken.length - 1];
    if (last && span.start < last.end) continue;
    taken.push(span);
  }
  const map: MediaMap = { id, entries: [] };
  let out = '';
  let from = 0;
  taken.forEach((span, n) => {
    const placeholder = `__MEDIA_${id}_${n}__`;
    map.entries.push([placeholder, text.slice(span.start, span.end)]);
    out += text.slice(from, span.start) + placeholder;
    from = span.end;
  });
  return { text: out + text.slice(from), map };
}

/** The answer with its media back, or null when a placeholder is missing or repeated. */
export function restoreMedia(answer: string, map: MediaMap): string | null {
  let out = answer;
  for (const [placeholder] of map.entries) {
    if (answer.split(placeholder).length !== 2) return null;
  }
  for (const [placeholder, markup] of map.entries) {
    out = out.replace(placeholder, () => markup);
  }
  return out;
}
