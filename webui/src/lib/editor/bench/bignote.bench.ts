// The page-side work of a 1 MB note, without the window: reading it into the document, the
// plugins' first pass over it, and writing it back after a one-block edit.
import { bench, describe } from 'vitest';
import { EditorState } from '@tiptap/pm/state';
import { DocumentBuilder, readBlocks } from '../model/loadDocument';
import { serializeNote } from '../markdown/writer';
import { noteKnownLines } from '../markdown/knownLines';
import { mountEmptyRichEditor } from '../testing/richEditors';
import { bigNote } from '../../../../../tests/bench/bignote/bigNote.mjs';

const body = bigNote(1_000_000);
const { rich } = mountEmptyRichEditor();
const schema = rich.editor.schema;
const blocks = readBlocks(body);
const builder = new DocumentBuilder(schema, body, blocks);
builder.take(Infinity);
const doc = builder.document();
const known = noteKnownLines(body);
const plugins = rich.editor.state.plugins;
const loaded = EditorState.create({ schema, doc, plugins });
console.log(`note: ${body.length} characters, ${blocks.length} blocks, ${doc.childCount} nodes`);

// A run of a few seconds per figure: each pass over a 1 MB note takes hundreds of milliseconds.
const once = { time: 0, iterations: 5, warmupIterations: 1 };

describe('a 1 MB note', () => {
  bench(
    'the reader (body to block HTML)',
    () => {
      readBlocks(body);
    },
    once,
  );
  bench(
    'block HTML to document nodes',
    () => {
      new DocumentBuilder(schema, body, blocks).take(Infinity);
    },
    once,
  );
  bench(
    "the plugins' first pass (editor state with every plugin)",
    () => {
      EditorState.create({ schema, doc, plugins });
    },
    once,
  );
  bench(
    'one keystroke through every plugin',
    () => {
      loaded.apply(loaded.tr.insertText('x', 3));
    },
    { time: 500 },
  );
  bench(
    'written back after a one-block edit',
    () => {
      const edited = doc.replace(3, 3, doc.slice(3, 4));
      serializeNote(edited, {
        sources: builder.sources,
        layout: builder.layout,
        cache: new WeakMap(),
        knownLines: known,
      });
    },
    once,
  );
});
