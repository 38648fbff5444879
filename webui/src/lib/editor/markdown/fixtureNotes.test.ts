import { describe, expect, test } from 'vitest';
import { read, reopen, rewrite } from '../testing/docs';

const files = import.meta.glob<string>('./testdata/notes/*.md', {
  query: '?raw',
  import: 'default',
  eager: true,
});

// The body as the core hands it over: the text after the frontmatter, leading blank lines
// dropped.
function bodyOf(text: string): string {
  const lines = text.split('\n');
  if (lines[0] !== '---') return text;
  const close = lines.indexOf('---', 1);
  const rest = lines.slice(close + 1);
  while (rest.length && rest[0]!.trim() === '') rest.shift();
  return rest.join('\n');
}

const notes = Object.entries(files).map(([path, text]) => ({
  name: path.split('/').pop()!,
  body: bodyOf(text),
}));

describe('real-world notes', () => {
  test('the fixture holds twenty notes', () => {
    expect(notes).toHaveLength(20);
  });

  test.each(notes)('$name opens and closes without a byte changed', ({ body }) => {
    expect(reopen(body)).toBe(body);
  });

  test.each(notes)('$name written anew reads back as the same document', ({ body }) => {
    expect(read(rewrite(body)).toJSON()).toEqual(read(body).toJSON());
  });
});
