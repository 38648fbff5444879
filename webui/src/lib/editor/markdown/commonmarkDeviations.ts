// Where the note dialect reads Markdown differently from CommonMark, by example number of the
// CommonMark specification, each with its reason. The reader test checks every other example
// renders as CommonMark says, and that each listed one really differs.

/** Why an example reads differently. */
export const DEVIATION_REASONS = {
  indentedCode: 'indented code blocks are off: indented text stays a paragraph',
  literalHtml:
    'tags outside the known-tag list and comments other than the empty marker show as text',
  emptyMarker: 'a line `<!-- -->` is the empty-paragraph marker',
  legacyLink: 'destinations with raw spaces are links, as older notes store them',
} as const;

/** The examples and their reasons. */
export const COMMONMARK_DEVIATIONS: Record<number, keyof typeof DEVIATION_REASONS> = {
  ...Object.fromEntries(
    [
      1, 2, 3, 5, 6, 7, 8, 18, 36, 48, 69, 85, 100, 107, 110, 111, 112, 114, 115, 116, 117, 118,
      134, 184, 191, 211, 225, 231, 236, 252, 253, 254, 257, 264, 270, 271, 272, 273, 274, 278, 286,
      287, 288, 289, 290, 313,
    ].map((n) => [n, 'indentedCode' as const]),
  ),
  ...Object.fromEntries(
    [150, 163, 177, 179, 183, 201, 491, 524, 536, 613, 614, 615, 617, 623, 625, 626].map((n) => [
      n,
      'literalHtml' as const,
    ]),
  ),
  308: 'emptyMarker',
  309: 'emptyMarker',
  ...Object.fromEntries([41, 488, 508, 568].map((n) => [n, 'legacyLink' as const])),
};
