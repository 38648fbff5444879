// Helpers for the dialect tests: a headless schema and the load and save of a body.
import { getSchema } from '@tiptap/core';
import type { Node as PMNode, Schema } from '@tiptap/pm/model';
import { schemaExtensions } from '../model/extensions';
import { loadDocument } from '../model/loadDocument';
import { serializeNote, type WriterContext } from '../markdown/writer';
import { noteKnownLines } from '../markdown/knownLines';

let schema: Schema | null = null;

/** The rich editor's schema, built once. */
export function noteSchema(): Schema {
  schema ??= getSchema(schemaExtensions(true));
  return schema;
}

/** Reads a body as the editor does and writes it back without using the kept sources. */
export function rewrite(body: string, context: WriterContext = {}): string {
  const { doc } = loadDocument(noteSchema(), body, { wikiLinkTitles: [] });
  return serializeNote(doc, { knownLines: noteKnownLines(body), ...context });
}

/** Reads a body and writes it back the way a save of an untouched note would. */
export function reopen(body: string): string {
  const { doc, sources, layout } = loadDocument(noteSchema(), body, { wikiLinkTitles: [] });
  return serializeNote(doc, { knownLines: noteKnownLines(body), sources, layout });
}

/** Reads a body into a document. */
export function read(body: string): PMNode {
  return loadDocument(noteSchema(), body, { wikiLinkTitles: [] }).doc;
}
