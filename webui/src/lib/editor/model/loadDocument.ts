// Building the editor document from a note body. The body is read block by block so that
// every top-level node remembers the source text it came from: the writer puts untouched
// blocks back byte for byte. Long notes are built in slices.
import {
  DOMParser as PMDOMParser,
  Fragment,
  type Node as PMNode,
  type Schema,
} from '@tiptap/pm/model';
import { renderNoteBlocks, type RenderContext, type SourceBlock } from '../markdown/renderNoteHtml';
import type { BlockSource, NoteLayout } from '../markdown/writer';

/** A document with the sources of its top-level nodes. */
export interface LoadedDocument {
  doc: PMNode;
  sources: WeakMap<PMNode, BlockSource>;
  layout: NoteLayout;
}

const parsers = new WeakMap<Schema, PMDOMParser>();

function parserOf(schema: Schema): PMDOMParser {
  let parser = parsers.get(schema);
  if (!parser) {
    parser = PMDOMParser.fromSchema(schema);
    parsers.set(schema, parser);
  }
  return parser;
}

function isValid(node: PMNode): boolean {
  try {
    node.check();
    return true;
  } catch {
    return false;
  }
}

const LEADING_SPACE = /^[ \t\r\n\f]+/;

// Text after a block element (in an HTML block or a tight list item) opens a paragraph with
// the line break before it read as a space; a paragraph's text never starts with one when read
// from Markdown, so the written note would read back without it.
function withoutLeadingSpace(node: PMNode): PMNode {
  if (node.isTextblock) {
    const first = node.firstChild;
    if (node.type.spec.code || !first?.isText || first.marks.some((m) => m.type.spec.code)) {
      return node;
    }
    if (!LEADING_SPACE.test(first.text!)) return node;
    const cut = first.text!.replace(LEADING_SPACE, '');
    const rest = node.content.cut(first.nodeSize);
    const content = cut ? rest.addToStart(first.type.schema.text(cut, first.marks)) : rest;
    return node.copy(content);
  }
  if (node.isLeaf || node.isAtom) return node;
  let changed = false;
  const children: PMNode[] = [];
  node.forEach((child) => {
    const kept = withoutLeadingSpace(child);
    changed ||= kept !== child;
    children.push(kept);
  });
  return changed ? node.copy(Fragment.from(children)) : node;
}

// The top-level nodes of one block's HTML. An open slice may hold nodes that cannot stand at
// the top of a document (task items that left a bullet list in one loose list); such a block
// is read as a whole document instead, which wraps them as a whole-note read would.
function parseBlock(schema: Schema, html: string): PMNode[] {
  // A template's content is inert: no style, no image loads while a long note is read.
  const template = document.createElement('template');
  template.innerHTML = html;
  const container = template.content;
  const parser = parserOf(schema);
  const nodes: PMNode[] = [];
  parser.parseSlice(container).content.forEach((node) => nodes.push(withoutLeadingSpace(node)));
  // A slice leaves required content unfilled (an empty list item without its paragraph).
  if (schema.topNodeType.validContent(Fragment.from(nodes)) && nodes.every(isValid)) return nodes;
  if (nodes.length === 0) return nodes;
  const whole: PMNode[] = [];
  parser.parse(container).forEach((node) => whole.push(withoutLeadingSpace(node)));
  return whole;
}

/** Builds a document from the read blocks of a body, in as many slices as asked for. */
export class DocumentBuilder {
  readonly sources = new WeakMap<PMNode, BlockSource>();
  private readonly nodes: PMNode[] = [];
  readonly layout: NoteLayout;
  private readonly kept: boolean[] = [];
  private next = 0;

  constructor(
    private readonly schema: Schema,
    private readonly body: string,
    private readonly blocks: readonly SourceBlock[],
  ) {
    // Every block's gap is known before the first slice, so a write during a long load still
    // keeps the definitions of blocks not yet put in.
    const gaps: string[] = [];
    let prevEnd = 0;
    for (const block of blocks) {
      const own = block.from >= prevEnd && block.to > block.from;
      this.kept.push(own);
      gaps.push(own ? body.slice(prevEnd, block.from) : '');
      if (own) prevEnd = block.to;
    }
    const eol = /\r\n/.test(body.slice(0, body.indexOf('\n') + 1)) ? '\r\n' : '\n';
    this.layout = {
      gaps,
      tail: body.slice(prevEnd),
      eol,
      definitions: blocks.map((block) => block.definitions ?? ''),
      nodeless: blocks.map(() => false),
    };
  }

  /** All blocks are in. */
  get done(): boolean {
    return this.next >= this.blocks.length;
  }

  /** How many source blocks are in. */
  get loaded(): number {
    return this.next;
  }

  /** Reads up to `count` more blocks and answers the nodes they gave. */
  take(count: number): PMNode[] {
    const end = Math.min(this.blocks.length, this.next + count);
    const added: PMNode[] = [];
    for (; this.next < end; this.next++) {
      const block = this.blocks[this.next]!;
      // Each block is parsed on its own: an unclosed tag in one cannot swallow the next.
      const parsed = parseBlock(this.schema, block.html);
      if (this.kept[this.next]) {
        let text = this.body.slice(block.from, block.to);
        if (!text.endsWith('\n')) text += this.layout.eol;
        if (parsed.length === 0) {
          // A block that gives no node (a closing tag on its own) is kept with the gap after
          // it, so writing never drops it.
          const gaps = this.layout.gaps;
          this.layout.nodeless[this.next] = true;
          const kept = gaps[this.next]! + text;
          gaps[this.next] = '';
          if (this.next + 1 < gaps.length) gaps[this.next + 1] = kept + gaps[this.next + 1]!;
          else this.layout.tail = kept + this.layout.tail;
        }
        parsed.forEach((node, part) => {
          this.sources.set(node, {
            text,
            gap: this.layout.gaps[this.next]!,
            index: this.next,
            from: block.from,
            layout: this.layout,
            part,
            parts: parsed.length,
          });
        });
      }
      added.push(...parsed);
    }
    this.nodes.push(...added);
    return added;
  }

  /** The document of everything read so far. */
  document(): PMNode {
    // A copy: the fragment keeps the array it is given, and later slices add to this one.
    const content = this.nodes.length
      ? this.nodes.slice()
      : [this.schema.nodes.paragraph!.create()];
    return this.schema.nodes.doc!.create(null, content);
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
  return { doc, sources: builder.sources, layout: builder.layout };
}
