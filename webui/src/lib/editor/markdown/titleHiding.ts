// A note's first heading may repeat its title; with `hide_title_in_body` on, the editor shows
// the body without it and puts it back on every save.

/** The heading taken out of the body, to be put back when the body is written. */
export interface HiddenTitle {
  headingPrefix: string;
  title: string;
}

/** Normalises a title for comparison: case, surrounding space and word separators ignored. */
export function normalizeTitle(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/[\s\-_—]+/g, ' ')
    .trim();
}

/** Takes a first heading equal to the title out of the body; null when there is none. */
export function hideTitleHeading(
  body: string,
  title: string,
): { body: string; hidden: HiddenTitle } | null {
  const lines = body.split('\n');
  let first = 0;
  while (first < lines.length && (lines[first] ?? '').trim() === '') first++;
  if (first >= lines.length) return null;
  const match = /^(#{1,6}) (.+)$/.exec((lines[first] ?? '').replace(/\r$/, ''));
  if (!match || normalizeTitle(match[2] ?? '') !== normalizeTitle(title)) return null;
  const hidden = { headingPrefix: match[1] ?? '#', title: (match[2] ?? '').trim() };
  if (first === lines.length - 1) {
    // The heading is the last line: it goes with the line break before it.
    const rest = lines.slice(0, first).join('\n');
    return { body: rest.replace(/\n$/, ''), hidden };
  }
  let next = first + 1;
  if (next < lines.length && (lines[next] ?? '').trim() === '') next++;
  return { body: [...lines.slice(0, first), ...lines.slice(next)].join('\n'), hidden };
}

/** Puts a hidden heading back in front of the body. */
export function restoreTitleHeading(body: string, hidden: HiddenTitle | null): string {
  if (!hidden) return body;
  return `${hidden.headingPrefix} ${hidden.title}\n\n${body}`;
}
