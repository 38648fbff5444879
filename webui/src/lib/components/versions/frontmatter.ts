// Splits a stored note text into its metadata block and its body. The panels restore and compare
// bodies only; a version's metadata is shown but never put back.

export interface SplitText {
  /** Everything up to and including the closing `---` line, or empty. */
  metadata: string;
  body: string;
}

const OPENING = /^\uFEFF?---\r?\n/;
const CLOSING = /\r?\n---(?:\r?\n|$)/g;

/** The metadata block and the body of a note text. */
export function splitFrontmatter(text: string): SplitText {
  const opening = OPENING.exec(text);
  if (!opening) return { metadata: '', body: text };
  // The search starts at the opening fence's line break, so `---` on the second line closes an
  // empty block.
  CLOSING.lastIndex = opening[0].length - (opening[0].endsWith('\r\n') ? 2 : 1);
  const closing = CLOSING.exec(text);
  if (!closing) return { metadata: '', body: text };
  const end = closing.index + closing[0].length;
  return { metadata: text.slice(0, end), body: text.slice(end) };
}
