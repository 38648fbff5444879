// Building the editor document from a note body. The body is read block by block so that
// every top-level node remembers the source text it came from: the writer puts untouched
// blocks back byte for byte. Long notes are built in slices.
import { DOMParser as PMDOMParser, type Node as PMNode, type Schema } from '@tiptap/pm/model';
import { renderNoteBlocks, type RenderContext, type SourceBlock } from '../markdown/renderNoteHtml';
import type { BlockSource } from '../markdown/writer';

/** A document with the sources of its top-level nodes. */
export interface LoadedDocument {
  doc: PMNode;
  sources: WeakMap<PMNode, BlockSource>;
}

function parseElement(schema: Schema, container: HTMLElement): PMNode[] | null {
  const slice = PMDOMParser.fromSchema(schema).parseSlice(container);
  const nodes: PMNode[] = [];
  slice.content.forEach((node) => nodes.push(node));
  return nodes.every((node) => node.isBlock) ? nodes : null;
}

function wholeParse(schema: Schema, blocks: readonly SourceBlock[]): PMNode {
  const container = document.createElement('div');
  container.innerHTML = blocks.map((b) => b.html).join('');
  return PMDOMParser.fromSchema(schema).parse(container);
}

/** Builds a document from the read blocks of a body, in as many slices as asked for. */
export class DocumentBuilder {
  readonly sources = new WeakMap<PMNode, BlockSource>();
  private readonly nodes: PMNode[] = [];
  private next = 0;
  private prevEnd = 0;
  private fallback = false;

  constructor(
    private readonly schema: Schema,
    private readonly body: string,
    private readonly blocks: readonly SourceBlock[],
  ) {}

  /** All blocks are in. */
  get done(): boolean {
    return this.next >= this.blocks.length;
  }

  /** How many source blocks are in. */
  get loaded(): number {
    return this.next;
  }

  /** Reads up to `count` more blocks. */
  take(count: number): void {
    const end = Math.min(this.blocks.length, this.next + count);
    for (; this.next < end && !this.fallback; this.next++) {
      const block = this.blocks[this.next]!;
      // Each block is parsed on its own: an unclosed tag in one cannot swallow the next.
      const container = document.createElement('div');
      container.innerHTML = block.html;
      const parsed = parseElement(this.schema, container);
      if (!parsed) {
        this.fallback = true;
        break;
      }
      if (parsed.length === 1 && block.from >= this.prevEnd && block.to > block.from) {
        let text = this.body.slice(block.from, block.to);
        if (!text.endsWith('\n')) text += '\n';
        this.sources.set(parsed[0]!, {
          text,
          gap: this.body.slice(this.prevEnd, block.from),
          index: this.next,
        });
      }
      if (block.to >= 0) this.prevEnd = Math.max(this.prevEnd, block.to);
      this.nodes.push(...parsed);
    }
    if (this.fallback) this.next = this.blocks.length;
  }

  /** The document of everything read so far. */
  document(): PMNode {
    if (this.fallback) return wholeParse(this.schema, this.blocks);
    const content = this.nodes.length ? this.nodes : [this.schema.nodes.paragraph!.create()];
    try {
      const doc = this.schema.nodes.doc!.create(null, content);
      doc.check();
      return doc;
    } catch {
      this.fallback = true;
      return wholeParse(this.schema, this.blocks);
    }
  }
}

/** Reads the top-level blocks of a body. */
export function readBlocks(body: string, context: RenderContext = {}): SourceBlock[] {
  return renderNoteBlocks(body, context);
}

/** Reads a whole body into a document. */
export function loadDocument(
  schema: Schema,
  body: string,
  context: RenderContext = {},
): LoadedDocument {
  const builder = new DocumentBuilder(schema, body, readBlocks(body, context));
  builder.take(Infinity);
  const doc = builder.document();
  return { doc, sources: builder.sources };
}
