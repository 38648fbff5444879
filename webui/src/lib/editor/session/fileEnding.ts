// The core hands an editor a note's body without its file's last line break; a save must put
// back the ending the file had wherever the person did not edit it.

/** Whether a note text ends with `body` and one line break after it. Only the ends are
 * compared: the text may be long, and its lines may end in "\r\n". */
export function endsWithBody(text: string, body: string): boolean {
  if (body === '') return false;
  const tail = `${body.slice(-4096)}\n`;
  return text
    .slice(-2 * tail.length)
    .replace(/\r\n/g, '\n')
    .endsWith(tail);
}

/** The line break a body shown as the core handed it lacks from its file `raw`, or ''. */
export function hiddenEnding(raw: string, body: string): string {
  return endsWithBody(raw, body) ? '\n' : '';
}
