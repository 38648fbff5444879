import { describe, expect, test } from 'vitest';
import type { LinkRename } from '$lib/events';
import { editableStretches, rewriteTextLinks } from './linkRewrite';

const rename = (old_ref: string, new_ref: string, extra: Partial<LinkRename> = {}): LinkRename => ({
  old_ref,
  new_ref,
  old_title: null,
  new_title: null,
  title_rules: false,
  file_rules: false,
  ...extra,
});

// Note B renamed to C: links by title and by file follow.
const retitled = [
  rename('B', 'C', { old_title: 'B', new_title: 'C', title_rules: true, file_rules: true }),
];
const spaced = [
  rename('My Note', 'New Note', {
    old_title: 'My Note',
    new_title: 'New Note',
    title_rules: true,
    file_rules: true,
  }),
];
// Note b moved from the root into folder y; its name stays.
const movedB = [rename('b', 'y/b', { file_rules: true })];
const movedXb = [rename('x/b', 'y/b')];
const renamedXb = [rename('x/b', 'x/c', { file_rules: true })];

describe('wiki links', () => {
  test.each([
    ['[[B]]', retitled, '[[C]]'],
    ['see [[b]] here', retitled, 'see [[C]] here'],
    ['[[B#Part two]]', retitled, '[[C#Part two]]'],
    ['[[B^block1]]', retitled, '[[C^block1]]'],
    ['[[B.md]]', retitled, '[[C.md]]'],
    ['[[B|my alias]]', retitled, '[[C|my alias]]'],
    ['[[B|B]]', retitled, '[[C|C]]'],
    ['| [[B\\|B]] |', retitled, '| [[C\\|C]] |'],
    ['[[x/b]] [[x\\b]]', movedXb, '[[y/b]] [[y/b]]'],
    // A bare name still finds a note that only changed folder.
    ['[[b]]', movedB, '[[b]]'],
    ['[[#Heading]] [[^id]]', retitled, '[[#Heading]] [[^id]]'],
    ['[[Other]]', retitled, '[[Other]]'],
  ])('%j', (text, renames, expected) => {
    expect(rewriteTextLinks(text, renames, '')).toBe(expected);
  });

  test('a new title that cannot stand in a link is left out, the file name taken instead', () => {
    const rules = [
      rename('B', 'B 2', {
        old_title: 'B',
        new_title: 'B [2]',
        title_rules: true,
        file_rules: true,
      }),
    ];
    expect(rewriteTextLinks('[[B]]', rules, '')).toBe('[[B 2]]');
  });
});

describe('Markdown links', () => {
  test.each([
    ['[B](B.md)', retitled, '', '[C](C.md)'],
    ['[text](B.md "Title")', retitled, '', '[text](C.md "Title")'],
    ['[t](My%20Note.md#part)', spaced, '', '[t](New%20Note.md#part)'],
    ['[t](<My Note.md>)', spaced, '', '[t](<New Note.md>)'],
    ['[t](../b.md)', movedB, 'x', '[t](../y/b.md)'],
    ['[t](b.md)', movedB, '', '[t](y/b.md)'],
    ['[t](./sub/../b.md)', movedB, '', '[t](y/b.md)'],
    ['[t](/x/b.md)', movedXb, 'z', '[t](/y/b.md)'],
    ['[t](x/b.md)', movedXb, 'z', '[t](y/b.md)'],
    // A bare name from another folder follows a renamed file.
    ['[t](b.md)', renamedXb, 'z', '[t](c.md)'],
    ['[t](B.MD)', retitled, '', '[t](C.MD)'],
    ['[t](https://example.com/B.md)', retitled, '', '[t](https://example.com/B.md)'],
    ['[t](#B.md) [t]() [t](B.txt)', retitled, '', '[t](#B.md) [t]() [t](B.txt)'],
    ['[t](../../b.md)', movedB, 'x', '[t](../../b.md)'],
  ])('%j from folder %j', (text, renames, base, expected) => {
    expect(rewriteTextLinks(text, renames, base)).toBe(expected);
  });

  test('new names are percent-encoded outside angle brackets only', () => {
    const rules = [rename('a', 'f (1)/a#b')];
    expect(rewriteTextLinks('[t](a.md) [u](<a.md>)', rules, '')).toBe(
      '[t](f%20%281%29/a%23b.md) [u](<f (1)/a%23b.md>)',
    );
  });
});

describe('code is left alone', () => {
  test.each([
    ['```\n[[B]] [t](B.md)\n```\n[[B]]', '```\n[[B]] [t](B.md)\n```\n[[C]]'],
    ['~~~~ md\n[[B]]\n~~~\n[[B]]\n~~~~\n[[B]]', '~~~~ md\n[[B]]\n~~~\n[[B]]\n~~~~\n[[C]]'],
    ['   ```\n[[B]]\n   ```', '   ```\n[[B]]\n   ```'],
    // Four spaces make an indented line, not a fence.
    ['    ```\n[[B]]', '    ```\n[[C]]'],
    // A backtick in the info string: not a fence.
    ['``` a`b\n[[B]]', '``` a`b\n[[C]]'],
    // An unclosed fence runs to the end.
    ['```\n[[B]]\n', '```\n[[B]]\n'],
    ['`[[B]]` [[B]]', '`[[B]]` [[C]]'],
    ['``a ` [[B]]`` [t](B.md)', '``a ` [[B]]`` [t](C.md)'],
    // An unclosed run of backticks is plain text.
    ['`` [[B]] `', '`` [[C]] `'],
    ['`[t](B.md)`\r\n[[B]]', '`[t](B.md)`\r\n[[C]]'],
  ])('%j', (text, expected) => {
    expect(rewriteTextLinks(text, retitled, '')).toBe(expected);
  });

  test('stretches never cross a line', () => {
    const text = 'a\n`b`\nc';
    for (const { from, to } of editableStretches(text)) {
      expect(text.slice(from, to).slice(0, -1)).not.toContain('\n');
    }
  });
});
