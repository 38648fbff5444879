// The writer's promise: an edit in one top-level block changes no byte outside that block, and
// the written note reads back as the edited document. Checked over realistic documents and the
// CommonMark examples, for every top-level block of each, through the editor's own save path.
import { afterAll, describe, expect, test } from 'vitest';
import { tests as commonmarkExamples } from 'commonmark-spec';
import type { Node as PMNode } from '@tiptap/pm/model';
import { mountEmptyRichEditor, unmountRichEditors } from '../testing/richEditors';
import { loadDocument } from '../model/loadDocument';
import type { BlockSource } from './writer';

const files = import.meta.glob<string>(['./testdata/documents/*.md', './testdata/notes/*.md'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

// The body as the core hands it to the editor: the text after a closed frontmatter block,
// leading blank lines dropped.
function bodyOf(text: string): string {
  const lines = text.split('\n');
  if (lines[0]?.replace(/\r$/, '') === '---') {
    const close = lines.findIndex((line, i) => i > 0 && line.replace(/\r$/, '') === '---');
    if (close > 0) lines.splice(0, close + 1);
  }
  while (lines.length && lines[0]!.trim() === '') lines.shift();
  return lines.join('\n');
}

interface Case {
  name: string;
  body: string;
}

const documents: Case[] = Object.entries(files).map(([path, text]) => ({
  name: path.replace('./testdata/', ''),
  body: bodyOf(text),
}));
for (const doc of documents.filter((d) => d.name.includes('crlf'))) {
  doc.body = doc.body.replace(/\n/g, '\r\n');
}

const examples: Case[] = commonmarkExamples.map((example) => ({
  name: `CommonMark example ${example.number} (${example.section})`,
  body: example.markdown.replace(/→/g, '\t'),
}));

const cases = [...documents, ...examples];

// Documents where an edit still writes the edited block so that it reads back differently. A
// row here must keep failing, and moves to the passing table once mended; none is left.
const STILL_OPEN = new Set<string>([]);

const { rich } = mountEmptyRichEditor();
afterAll(unmountRichEditors);

const INSERTED = 'zq';

// The first text block inside a top-level node, as the place a person would type.
function typingPlace(node: PMNode, at: number): number | null {
  if (node.isTextblock) return at + 1 + node.content.size;
  let place: number | null = null;
  node.descendants((child, pos) => {
    if (place !== null) return false;
    if (child.isTextblock) {
      place = at + 1 + pos + 1 + child.content.size;
      return false;
    }
    return true;
  });
  return place;
}

// Edits block k as a person would: types at the end of its first text block, or, for a block
// without text, replaces it by an equal new node (so the writer must write it anew).
function editBlock(k: number): void {
  const { state } = rich.editor;
  let at = 0;
  for (let i = 0; i < k; i++) at += state.doc.child(i).nodeSize;
  const node = state.doc.child(k);
  const place = typingPlace(node, at);
  const tr =
    place === null
      ? state.tr.replaceWith(at, at + node.nodeSize, node.type.create(node.attrs, node.content))
      : state.tr.insertText(INSERTED, place);
  rich.editor.view.dispatch(tr);
}

function withoutTrailingEmpty(doc: PMNode): unknown[] {
  const json = doc.toJSON() as { content?: { type: string; content?: unknown[] }[] };
  const content = [...(json.content ?? [])];
  while (content.length && content.at(-1)!.type === 'paragraph' && !content.at(-1)!.content) {
    content.pop();
  }
  return content;
}

const around = (text: string, at: number) =>
  JSON.stringify(text.slice(Math.max(0, at - 50), at + 50));

const blankTail = /(?:[ \t]*\r?\n)*[ \t]*$/;

/** What went wrong when block k alone was edited, or null. */
function checkEdit(body: string, k: number, spans: (BlockSource | undefined)[]): string | null {
  rich.load(body, {}, (src) => src);
  editBlock(k);
  const edited = rich.editor.state.doc;
  const out = rich.markdown(body);
  // The kept text before the edited block ends where the previous block's text (and any
  // definitions after it) ends; the kept text after it starts at the next block.
  // A block read into several nodes (an image after a blank line) counts as one.
  const own = spans[k];
  const sameBlock = (span: BlockSource | undefined) => !!own && span?.index === own.index;
  let prefixEnd = 0;
  for (let i = k - 1; i >= 0; i--) {
    const span = spans[i];
    if (span && !sameBlock(span)) {
      prefixEnd = span.from + span.text.length;
      break;
    }
  }
  if (own) {
    // Empty lines between the edited block and the text before it stay as they were too.
    const before = body.slice(0, own.from);
    const gap = blankTail.exec(before)![0];
    const keepsGap = before.trim() !== '' && before.endsWith('\n') && /\n\r?\n/.test(gap);
    prefixEnd = Math.max(prefixEnd, before.length - (keepsGap ? 0 : gap.length));
  }
  let suffixStart = body.length;
  for (let i = k + 1; i < spans.length; i++) {
    const span = spans[i];
    if (span && !sameBlock(span)) {
      suffixStart = span.from;
      break;
    }
  }
  if (own) {
    const after = body.slice(own.from + own.text.length, suffixStart);
    const lead = /^(?:[ \t]*\r?\n)*/.exec(after)![0].length;
    if (after.slice(lead).trim() !== '') suffixStart = own.from + own.text.length + lead;
  }
  const prefix = body.slice(0, prefixEnd);
  const suffix = body.slice(suffixStart);
  const written = out;
  if (!out.startsWith(prefix)) {
    let d = 0;
    while (out[d] === prefix[d]) d++;
    return `text before block ${k} changed at ${d}: ${around(prefix, d)} became ${around(out, d)}`;
  }
  if (!written.endsWith(suffix) || written.length < prefix.length + suffix.length) {
    let d = 1;
    while (d <= suffix.length && written.at(-d) === suffix.at(-d)) d++;
    const at = (text: string) => around(text, text.length - d);
    return `text after block ${k} changed: ${at(suffix)} became ${at(written)}`;
  }
  const reread = loadDocument(rich.editor.schema, out, {}).doc;
  const want = JSON.stringify(withoutTrailingEmpty(edited));
  const got = JSON.stringify(withoutTrailingEmpty(reread));
  if (want !== got)
    return `block ${k} reads back differently: ${JSON.stringify(out)}\n${want}\n${got}`;
  return null;
}

let blocksCovered = 0;

function failuresOf(body: string): string[] {
  const loaded = loadDocument(rich.editor.schema, body, {});
  const spans: (BlockSource | undefined)[] = [];
  loaded.doc.forEach((node) => spans.push(loaded.sources.get(node)));
  const failures: string[] = [];
  for (let k = 0; k < loaded.doc.childCount; k++) {
    blocksCovered++;
    const failure = checkEdit(body, k, spans);
    if (failure) failures.push(failure);
  }
  return failures;
}

describe('an edit in one block changes no byte of the others', () => {
  test.each(cases.filter((c) => !STILL_OPEN.has(c.name)))(
    '$name',
    ({ body }) => {
      expect(failuresOf(body)).toEqual([]);
    },
    60_000,
  );

  test.each(cases.filter((c) => STILL_OPEN.has(c.name)))(
    '$name is still open',
    ({ body }) => {
      expect(failuresOf(body)).not.toEqual([]);
    },
    60_000,
  );

  afterAll(() => {
    console.log(`one-block edits: ${cases.length} documents, ${blocksCovered} blocks`);
  });
});
