// The trimmed lines of the note text as last loaded or saved: a line the user already had in
// the file is never given a block-start escape.

let lastText: string | null = null;
let lastLines: ReadonlySet<string> = new Set();

/** The set of trimmed lines of a text, rebuilt only when the text changes. */
export function noteKnownLines(text: string): ReadonlySet<string> {
  if (text !== lastText) {
    lastText = text;
    lastLines = new Set(text.split('\n').map((line) => line.trim()));
  }
  return lastLines;
}
