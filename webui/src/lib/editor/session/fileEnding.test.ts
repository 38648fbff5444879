// A saved note ends as its file did, whichever block was edited: the core hands the editor the
// body without the file's last line break, and the writer alone would end every edited note
// with exactly one.
import { afterAll, describe, expect, test } from 'vitest';
import { mountEmptyRichEditor, unmountRichEditors } from '../testing/richEditors';

const files = import.meta.glob<string>('../markdown/testdata/documents/*.md', {
  query: '?raw',
  import: 'default',
  eager: true,
});

const { rich } = mountEmptyRichEditor();
afterAll(unmountRichEditors);

// The end of each top-level block's first text block, where a person would type; null for a
// block without text.
function typingPlaces(): (number | null)[] {
  const places: (number | null)[] = [];
  rich.editor.state.doc.forEach((node, at) => {
    let place: number | null = node.isTextblock ? at + 1 + node.content.size : null;
    node.descendants((child, pos) => {
      if (place === null && child.isTextblock) place = at + 1 + pos + 1 + child.content.size;
      return place === null;
    });
    places.push(place);
  });
  return places;
}

// The text after a closed frontmatter block, as the core hands a body to the editor.
function withoutFrontmatter(text: string): string {
  const lines = text.split('\n');
  if (lines[0]?.replace(/\r$/, '') !== '---') return text;
  const close = lines.findIndex((line, i) => i > 0 && line.replace(/\r$/, '') === '---');
  return close > 0
    ? lines
        .slice(close + 1)
        .join('\n')
        .replace(/^(?:[ \t]*\r?\n)+/, '')
    : text;
}

const ENDINGS = ['', '\n', '\n\n', '\n\n\n', '\n  \n'];
const documents = Object.entries(files).map(([path, text]) => ({
  name: path.replace(/.*\//, ''),
  text: withoutFrontmatter(text).replace(/(?:\r?\n[ \t]*)+$/, ''),
}));
// The core hands the editor a body of "\n" lines without the file's last line break, whatever
// line break the file uses; the save puts the file's own back.
const cases = documents.flatMap((doc) =>
  ENDINGS.flatMap((ending) =>
    ['\n', '\r\n'].map((eol) => ({
      name: `${doc.name} ending in ${JSON.stringify(ending)}, lines ending in ${JSON.stringify(eol)}`,
      body: (doc.text + ending).replace(/\n$/, ''),
      file: (doc.text + ending).replace(/\n/g, eol),
      ending,
    })),
  ),
);

describe('an edited note keeps its file ending', () => {
  test.each(cases)('$name', ({ body, file, ending }) => {
    rich.load(body, {}, (src) => src);
    const places = typingPlaces().filter((place) => place !== null);
    expect(places.length).toBeGreaterThan(1);
    for (const place of [places[0]!, places.at(-1)!]) {
      rich.load(body, {}, (src) => src);
      rich.editor.view.dispatch(rich.editor.state.tr.insertText('zq', place));
      const out = rich.markdown(file);
      expect(out).toContain('zq');
      expect(out.slice(out.replace(/(?:\n[ \t]*)+$/, '').length)).toBe(ending);
    }
  });

  test("a file not known to end with the body keeps the writer's one line break", () => {
    rich.load('First.\n\nLast.', {}, (src) => src);
    rich.editor.commands.insertContentAt(1, 'x');
    expect(rich.markdown('')).toBe('xFirst.\n\nLast.\n');
    rich.load('First.\n\nLast.', {}, (src) => src);
    rich.editor.commands.insertContentAt(1, 'x');
    expect(rich.markdown('Another text entirely.')).toBe('xFirst.\n\nLast.\n');
  });

  test('a new note still ends in one line break', () => {
    rich.load('', {}, (src) => src);
    rich.editor.commands.insertContent('Hello');
    expect(rich.markdown('')).toBe('Hello\n');
  });
});
