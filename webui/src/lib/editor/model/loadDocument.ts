// Building the editor document from a note body. The body is read block by block so that
// every top-level node remembers the source text it came from: the writer puts untouched
// blocks back byte for byte. Long notes are built in slices.
import {
  DOMParser as PMDOMParser,
  Fragment,
  type Node as PMNode,
  type ParseRule,
  type Schema,
  type TagParseRule,
} from '@tiptap/pm/model';
import { renderNoteBlocks, type RenderContext, type SourceBlock } from '../markdown/renderNoteHtml';
import type { BlockSource, NoteLayout } from '../markdown/writer';

/** A document with the sources of its top-level nodes. */
export interface LoadedDocument {
  doc: PMNode;
  sources: WeakMap<PMNode, BlockSource>;
  layout: NoteLayout;
}

// A selector that can only match elements of one tag: the tag, then attribute, class, id and
// pseudo-class parts (`img[src]:not([src^="data:"])`), no list and no combinator.
const ONE_TAG = /^([a-zA-Z][\w-]*)(?:\[[^\]]*\]|:[\w-]+(?:\([^)]*\))?|[.#][\w-]+)*$/;
const HTML_NS = 'http://www.w3.org/1999/xhtml';

/** What the framework's parser asks of its parse context when it matches a rule. */
interface RuleContext {
  matchesContext(context: string): boolean;
}

// The parts of the framework's parser it keeps for itself: the schema's rules and its tag rules.
const schemaRules = (schema: Schema): readonly ParseRule[] =>
  (PMDOMParser as unknown as { schemaRules(schema: Schema): readonly ParseRule[] }).schemaRules(
    schema,
  );

/**
 * The framework's parser, trying for an element only the rules whose selector can match its
 * tag, in their order: each element of a note tried every rule before its own (a table cell
 * about forty), half the time of reading a long note's blocks. The first rule that matches is
 * the same one.
 */
export class TagIndexedParser extends PMDOMParser {
  private readonly tagOf = new Map<TagParseRule, string | null>();
  private readonly byTag = new Map<string, TagParseRule[]>();

  constructor(schema: Schema) {
    super(schema, schemaRules(schema));
    for (const rule of this.tagRules) {
      this.tagOf.set(rule, ONE_TAG.exec(rule.tag.trim())?.[1]?.toLowerCase() ?? null);
    }
  }

  private get tagRules(): readonly TagParseRule[] {
    return (this as unknown as { tags: TagParseRule[] }).tags;
  }

  private rulesFor(dom: Element): readonly TagParseRule[] {
    // Tags match case-insensitively only on HTML elements.
    if (dom.namespaceURI !== HTML_NS) return this.tagRules;
    const tag = dom.localName;
    let rules = this.byTag.get(tag);
    if (!rules) {
      rules = this.tagRules.filter((rule) => {
        const only = this.tagOf.get(rule);
        return only === null || only === tag;
      });
      this.byTag.set(tag, rules);
    }
    return rules;
  }

  /** The framework's rule matching (its `matchTag`), over the element's rules only. */
  matchTag(dom: Node, context: RuleContext, after?: TagParseRule): TagParseRule | undefined {
    let rules = dom.nodeType === 1 ? this.rulesFor(dom as Element) : this.tagRules;
    if (after && !rules.includes(after)) rules = this.tagRules;
    for (let i = after ? rules.indexOf(after) + 1 : 0; i < rules.length; i++) {
      const rule = rules[i]!;
      if (
        (dom as Element).matches(rule.tag) &&
        (rule.namespace === undefined || (dom as Element).namespaceURI == rule.namespace) &&
        (!rule.context || context.matchesContext(rule.context))
      ) {
        if (rule.getAttrs) {
          const result = rule.getAttrs(dom as HTMLElement);
          if (result === false) continue;
          rule.attrs = result || undefined;
        }
        return rule;
      }
    }
    return undefined;
  }
}

const parsers = new WeakMap<Schema, PMDOMParser>();

function parserOf(schema: Schema): PMDOMParser {
  let parser = parsers.get(schema);
  if (!parser) {
    parser = new TagIndexedParser(schema);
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

// The framework's parser folds every run of spaces into one, as a browser shows HTML; a note's
// text keeps the spaces its author typed (two after a full stop, or to line words up). Before
// the parse, a run of two or more in the text of a paragraph, heading, cell or item (or of marks
// inside them) stands as characters the parser leaves alone, and they are spaces again after
// it. Runs at a line break are the source's layout and are folded as before.
const KEPT_SPACE = '\ufdd0';
const SPACE_RUN = /(?<![\t\n\r\f ]) {2,}(?![\t\n\r\f ])/g;
const TEXT_HOLDERS = new Set(
  'p h1 h2 h3 h4 h5 h6 td th li a strong em b i s del ins mark u sub sup'.split(' '),
);

function holdSpaceRuns(container: DocumentFragment, html: string): boolean {
  if (!html.includes('  ') || html.includes(KEPT_SPACE)) return false;
  const walker = document.createTreeWalker(container, NodeFilter.SHOW_TEXT);
  let held = false;
  for (let text = walker.nextNode() as Text | null; text; text = walker.nextNode() as Text | null) {
    const parent = text.parentElement;
    if (!parent || !TEXT_HOLDERS.has(parent.localName) || !text.data.includes('  ')) continue;
    const data = text.data.replace(SPACE_RUN, (run) => KEPT_SPACE.repeat(run.length));
    if (data !== text.data) {
      text.data = data;
      held = true;
    }
  }
  return held;
}

function releaseSpaceRuns(node: PMNode): PMNode {
  if (!node.textContent.includes(KEPT_SPACE)) return node;
  if (node.isText) return node.type.schema.text(node.text!.replaceAll(KEPT_SPACE, ' '), node.marks);
  const children: PMNode[] = [];
  node.forEach((child) => children.push(releaseSpaceRuns(child)));
  return node.copy(Fragment.from(children));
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
  const held = holdSpaceRuns(container, html);
  const read = (node: PMNode) => {
    const kept = withoutLeadingSpace(node);
    return held ? releaseSpaceRuns(kept) : kept;
  };
  const nodes: PMNode[] = [];
  parser.parseSlice(container).content.forEach((node) => nodes.push(read(node)));
  // A slice leaves required content unfilled (an empty list item without its paragraph).
  if (schema.topNodeType.validContent(Fragment.from(nodes)) && nodes.every(isValid)) return nodes;
  if (nodes.length === 0) return nodes;
  const whole: PMNode[] = [];
  parser.parse(container).forEach((node) => whole.push(read(node)));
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
