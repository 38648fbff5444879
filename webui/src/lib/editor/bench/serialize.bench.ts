// Serialising a whole 100,000-character note for a save: untouched, after a one-block edit
// (the other blocks from their kept sources and the cache), and written entirely anew.
import { bench, describe } from 'vitest';
import type { Node as PMNode } from '@tiptap/pm/model';
import { noteSchema } from '../testing/docs';
import { loadDocument } from '../model/loadDocument';
import { serializeNote } from '../markdown/writer';
import { noteKnownLines } from '../markdown/knownLines';
import { renderNoteBlocks } from '../markdown/renderNoteHtml';
import { generatedNote } from './noteText';

const body = generatedNote(100_000);
const schema = noteSchema();
const { doc, sources, layout } = loadDocument(schema, body);
const known = noteKnownLines(body);
const cache = new WeakMap<PMNode, string>();

function editedCopy(base: PMNode): PMNode {
  const children: PMNode[] = [];
  base.forEach((node, _o, i) => {
    children.push(
      i === 1
        ? schema.nodes.paragraph!.create(null, schema.text(`${node.textContent} edited`))
        : node,
    );
  });
  return schema.nodes.doc!.create(null, children);
}

const edited = editedCopy(doc);
console.log(`note: ${body.length} characters, ${doc.childCount} top-level blocks`);

describe('save of a 100,000-character note', () => {
  bench('after a one-block edit', () => {
    serializeNote(edited, { sources, layout, cache, knownLines: known });
  });
  bench('written entirely anew (no kept sources, no cache)', () => {
    serializeNote(doc, { knownLines: known });
  });
  bench('reading the note into the document', () => {
    loadDocument(schema, body);
  });
  bench('the reader alone (block HTML)', () => {
    renderNoteBlocks(body);
  });
});
