// The core hands an editor a note's body without its file's last line break; a save must put
// back the ending the file had wherever the person did not edit it.

// Whether `text` ends with `tail`, its lines read as "\n" lines. Only the ends are compared:
// the text may be long.
function endsWithTail(text: string, tail: string): boolean {
  return text
    .slice(-2 * tail.length - 1)
    .replace(/\r\n/g, '\n')
    .endsWith(tail);
}

/** What the file `raw` has after `body`: a line break, nothing (it ends with the body itself),
 * or null when `raw` does not end with the body at all. */
export function endingAfter(raw: string, body: string): '\n' | '' | null {
  if (body === '') return null;
  const tail = body.slice(-4096);
  if (endsWithTail(raw, `${tail}\n`)) return '\n';
  return endsWithTail(raw, tail) ? '' : null;
}

/** The line break a body shown as the core handed it lacks from its file `raw`, or ''. */
export function hiddenEnding(raw: string, body: string): string {
  return endingAfter(raw, body) ?? '';
}

/** An edited note as written, ending as its file did: the blank lines after its last block and
 * whether a line break closes it are the file's, not the writer's. `ending` is the file's after
 * `body` (see `endingAfter`); a file not known to hold the body, a note loaded empty, or one
 * emptied, keeps the writer's end. */
export function withFileEnding(written: string, body: string, ending: '\n' | '' | null): string {
  const text = written.replace(/(?:\r?\n[ \t]*)+$/, '');
  if (ending === null || body.trim() === '' || text.trim() === '') return written;
  const eol = written.endsWith('\r\n') ? '\r\n' : '\n';
  const tail = /(?:\r?\n[ \t]*)*$/.exec(body)![0];
  return text + tail.replace(/\r?\n/g, eol) + (ending ? eol : '');
}
