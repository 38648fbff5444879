import { describe, expect, test } from 'vitest';
import { tests } from 'commonmark-spec';
import { COMMONMARK_DEVIATIONS } from './commonmarkDeviations';
import { noteReader } from './renderNoteHtml';

// Our rendering choices that CommonMark leaves open (soft breaks as spaces, no line break
// before </code>, HTML rather than XHTML tags, the code-span style) are normalised away.
function normalize(html: string): string {
  return html
    .replace(/ style="white-space: pre-wrap"/g, '')
    .replace(/ data-orvelle-code=""/g, '')
    .replace(/ ?\/>/g, '>')
    .replace(/<br>\s+/g, '<br>')
    .replace(/\s+/g, ' ')
    .replace(/>\s+</g, '><')
    .replace(/\s+<\/code>/g, '</code>')
    .trim();
}

const examples = tests.map((example) => ({
  ...example,
  markdown: example.markdown.replace(/→/g, '\t'),
  html: example.html.replace(/→/g, '\t'),
}));

describe('the reader on the CommonMark examples', () => {
  test.each(examples.filter((e) => !(e.number in COMMONMARK_DEVIATIONS)))(
    'example $number ($section)',
    ({ markdown, html }) => {
      expect(normalize(noteReader().render(markdown, {}))).toBe(normalize(html));
    },
  );

  test.each(examples.filter((e) => e.number in COMMONMARK_DEVIATIONS))(
    'example $number deviates as documented',
    ({ markdown, html }) => {
      expect(normalize(noteReader().render(markdown, {}))).not.toBe(normalize(html));
    },
  );
});
