import { afterEach, describe, expect, test } from 'vitest';
import { get } from 'svelte/store';
import { Editor } from '@tiptap/core';
import { undo } from '@tiptap/pm/history';
import { EditorState } from '@tiptap/pm/state';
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

// A rich editor showing `body` with a search over it; `load` reads another body in as a reload does.
function richSearch(body: string) {
  const element = document.createElement('div');
  document.body.appendChild(element);
  const editor = new Editor({ element, extensions: schemaExtensions(true) });
  rich = editor;
  const load = (text: string) => {
    const { doc } = loadDocument(editor.schema, text, {});
    editor.view.updateState(
      EditorState.create({ schema: editor.schema, doc, plugins: editor.state.plugins }),
    );
  };
  load(body);
  const search = new NoteSearch({
    rich: () => editor,
    source: new SourceController(() => undefined),
    sourceMode: () => false,
    canReplace: () => true,
  });
  search.open = true;
  return { editor, search, load };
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

describe('in the text editor', () => {
  const hosts: (() => void)[] = [];
  afterEach(() => {
    while (hosts.length) hosts.pop()!();
  });

  function searchText(text: string) {
    const source = new SourceController(() => undefined);
    source.load(text);
    const element = document.createElement('div');
    document.body.append(element);
    const detach = source.attach(element);
    hosts.push(() => {
      detach();
      element.remove();
    });
    const search = new NoteSearch({
      rich: () => null,
      source,
      sourceMode: () => true,
      canReplace: () => true,
    });
    hosts.push(() => search.close());
    search.open = true;
    const find = (query: string) => {
      search.query = query;
      search.reset();
      search.flush();
    };
    const shown = () => {
      const range = source.highlighted;
      return range ? source.text.slice(range.from, range.to) + '@' + range.from : null;
    };
    return { source, search, find, shown };
  }

  test('the current match carries the highlight as the user moves, and closing clears it', () => {
    const { source, search, find, shown } = searchText('one two three two');
    find('two');
    expect(get(search.view)).toEqual({ pending: false, count: 2, current: 0 });
    search.reveal();
    expect(shown()).toBe('two@4');
    search.step(1);
    expect(shown()).toBe('two@14');
    expect(source.editorState.selection.main.from).toBe(14);
    search.step(1);
    expect(shown()).toBe('two@4');
    // An edit while the bar is open runs the search again; the match moved to stays marked.
    source.editorView!.dispatch({ changes: { from: 0, insert: 'two ' }, userEvent: 'input' });
    search.flush();
    expect(get(search.view).count).toBe(3);
    expect(shown()).toBe('two@8');
    search.close();
    expect(source.highlighted).toBeNull();
  });

  test('a new query drops the old highlight even when nothing matches it', () => {
    const { find, search, shown } = searchText('one two');
    find('two');
    search.reveal();
    expect(shown()).toBe('two@4');
    find('three');
    search.reveal();
    expect(get(search.view).count).toBe(0);
    expect(shown()).toBeNull();
  });

  test('replacing the last match leaves no highlight behind', () => {
    const { search, find, shown, source } = searchText('a cat here');
    find('cat');
    search.reveal();
    expect(shown()).toBe('cat@2');
    search.replace('dog');
    expect(source.text).toBe('a dog here');
    expect(shown()).toBeNull();
  });

  test('the same note read again is searched again, and edits after it still re-run the search', () => {
    const { source, search, find } = searchText('cat and cat');
    find('cat');
    expect(get(search.view).count).toBe(2);
    source.load('cat, cat and one more cat');
    search.reloaded();
    expect(get(search.view).pending).toBe(true);
    search.flush();
    expect(get(search.view)).toEqual({ pending: false, count: 3, current: 0 });
    source.editorView!.dispatch({ changes: { from: 0, to: 5 }, userEvent: 'delete' });
    expect(get(search.view).pending).toBe(true);
    search.flush();
    expect(get(search.view).count).toBe(2);
  });
});

describe('in the rich editor', () => {
  test('a note read again into the editor gets its marks back', () => {
    const { editor, search, load } = richSearch('A cat, a cat.');
    search.query = 'cat';
    search.reset();
    search.flush();
    const marks = () => editor.view.dom.querySelectorAll('.note-search-match').length;
    expect(marks()).toBe(2);
    load('Three cats: cat, cat and cat.');
    expect(marks()).toBe(0);
    search.reloaded();
    search.flush();
    expect(marks()).toBe(4);
    expect(editor.view.dom.querySelectorAll('.note-search-active')).toHaveLength(1);
  });

  test('a note with 2000 matches draws the 500 around the current one', () => {
    const { editor, search } = richSearch(Array.from({ length: 2000 }, () => 'cat').join(' '));
    search.query = 'cat';
    search.reset();
    search.flush();
    const marks = () => editor.view.dom.querySelectorAll('.note-search-match').length;
    expect(get(search.view).count).toBe(2000);
    expect(marks()).toBe(500);
    const active = () =>
      [...editor.view.dom.querySelectorAll('.note-search-match')].findIndex((el) =>
        el.classList.contains('note-search-active'),
      );
    expect(active()).toBe(0);
    // Back from the first wraps to the last: the window moves to the final 500.
    search.step(-1);
    expect(get(search.view).current).toBe(1999);
    expect(marks()).toBe(500);
    expect(active()).toBe(499);
    const last = editor.view.dom.querySelectorAll('.note-search-match')[499]!;
    expect(last.classList.contains('note-search-active')).toBe(true);
  });
});
