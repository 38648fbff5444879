import { afterEach, expect, test } from 'vitest';
import { Editor } from '@tiptap/core';
import { undo } from '@tiptap/pm/history';
import { schemaExtensions } from '../model/extensions';
import { loadDocument } from '../model/loadDocument';
import { serializeNote } from '../markdown/writer';
import { SourceController } from '../source/controller';
import { NoteSearch } from './noteSearch';

let rich: Editor | null = null;
afterEach(() => {
  rich?.destroy();
  rich = null;
});

function searchIn(body: string) {
  const element = document.createElement('div');
  document.body.appendChild(element);
  const editor = new Editor({ element, extensions: schemaExtensions(true) });
  rich = editor;
  const { doc } = loadDocument(editor.schema, body, {
    wikiLinkTitles: [{ path: 'cat.md', title: 'cat' }],
  });
  editor.view.dispatch(
    editor.state.tr
      .replaceWith(0, editor.state.doc.content.size, doc.content)
      .setMeta('addToHistory', false),
  );
  const search = new NoteSearch({
    rich: () => editor,
    source: new SourceController(() => undefined),
    sourceMode: () => false,
    canReplace: () => true,
  });
  search.open = true;
  const replaceAll = (query: string, replacement: string) => {
    search.query = query;
    search.reset();
    return search.replaceAll(replacement);
  };
  return { editor, replaceAll, text: () => serializeNote(editor.state.doc) };
}

test.each([
  ['cat, **cat** and cats.\n\nA cat.', 'dog', 'dog, **dog** and dogs.\n\nA dog.\n'],
  ['cat, **cat** and cats.\n\nA cat.', '', ',  and s.\n\nA .\n'],
  ['See [[cat]] and the cat.', 'dog', 'See [[cat|dog]] and the dog.\n'],
  [
    '- cat one\n- two cat\n\n| cat | x |\n| --- | --- |\n| a | cat |',
    'dog',
    '- dog one\n- two dog\n\n| dog | x |\n| --- | --- |\n| a | dog |\n',
  ],
])('replacing all in %j with %j', (body, replacement, expected) => {
  const { replaceAll, text } = searchIn(body);
  expect(replaceAll('cat', replacement)).toBeGreaterThan(0);
  expect(text()).toBe(expected);
});

test('one undo takes a whole Replace All back', () => {
  const body = Array.from({ length: 50 }, (_, i) => `Line ${i} has a cat.`).join('\n\n');
  const { editor, replaceAll, text } = searchIn(body);
  const before = text();
  expect(replaceAll('cat', 'dog')).toBe(50);
  expect(text()).not.toContain('cat');
  undo(editor.state, editor.view.dispatch);
  expect(text()).toBe(before);
});
