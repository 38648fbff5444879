// Building the editor document from a note body. The body is read block by block so that
// every top-level node remembers the source text it came from: the writer puts untouched
// blocks back byte for byte.
import { DOMParser as PMDOMParser, type Node as PMNode, type Schema } from '@tiptap/pm/model';
import { renderNoteBlocks, type RenderContext, type SourceBlock } from '../markdown/renderNoteHtml';
import type { BlockSource } from '../markdown/writer';

/** A document with the sources of its top-level nodes. */
export interface LoadedDocument {
  doc: PMNode;
  sources: WeakMap<PMNode, BlockSource>;
}

function parseHtml(schema: Schema, html: string): PMNode[] {
  const container = document.createElement('div');
  container.innerHTML = html;
  const slice = PMDOMParser.fromSchema(schema).parseSlice(container);
  const nodes: PMNode[] = [];
  slice.content.forEach((node) => nodes.push(node));
  return nodes;
}

/** Reads the blocks of a body; `upTo` stops after that many source blocks (progressive load). */
export function readBlocks(body: string, context: RenderContext = {}): SourceBlock[] {
  return renderNoteBlocks(body, context);
}

/** Builds the document (or its first blocks) and the source of each top-level node. */
export function buildDocument(
  schema: Schema,
  body: string,
  blocks: readonly SourceBlock[],
  sources: WeakMap<PMNode, BlockSource> = new WeakMap(),
): LoadedDocument {
  const nodes: PMNode[] = [];
  let prevEnd = 0;
  blocks.forEach((block, index) => {
    const parsed = parseHtml(schema, block.html);
    const seedable = parsed.length === 1 && block.from >= prevEnd && block.to > block.from;
    if (seedable && parsed[0]!.isBlock) {
      let text = body.slice(block.from, block.to);
      if (!text.endsWith('\n')) text += '\n';
      sources.set(parsed[0]!, { text, gap: body.slice(prevEnd, block.from), index });
    }
    if (block.to >= 0) prevEnd = Math.max(prevEnd, block.to);
    nodes.push(...parsed);
  });
  const blockNodes = nodes.filter((node) => node.isBlock);
  if (blockNodes.length !== nodes.length) {
    // Inline content at the top level: let the framework wrap it, without sources.
    const container = document.createElement('div');
    container.innerHTML = blocks.map((b) => b.html).join('');
    return { doc: PMDOMParser.fromSchema(schema).parse(container), sources: new WeakMap() };
  }
  const content = blockNodes.length ? blockNodes : [schema.nodes.paragraph!.create()];
  let doc: PMNode;
  try {
    doc = schema.nodes.doc!.create(null, content);
    doc.check();
  } catch {
    const container = document.createElement('div');
    container.innerHTML = blocks.map((b) => b.html).join('');
    return { doc: PMDOMParser.fromSchema(schema).parse(container), sources: new WeakMap() };
  }
  return { doc, sources };
}

/** Reads a whole body into a document. */
export function loadDocument(
  schema: Schema,
  body: string,
  context: RenderContext = {},
): LoadedDocument {
  return buildDocument(schema, body, readBlocks(body, context));
}
