import { afterEach, expect, test } from 'vitest';
import { Editor } from '@tiptap/core';
import { schemaExtensions } from '../model/extensions';
import type { EditorContext } from '../session/saveController';
import { SourceController } from '../source/controller';
import { insertBrowserFiles, type AttachmentHost } from './attachments';

let editor: Editor | null = null;
afterEach(() => {
  editor?.destroy();
  editor = null;
});

// The pane's context names its own editor wrapper, not the Tiptap editor `rich()` returns.
function host(options: { staleAfterStore?: boolean } = {}) {
  editor = new Editor({ extensions: schemaExtensions(true), content: '<p>Start</p>' });
  editor.commands.focus('end');
  const wrapper = { editor };
  const stored: string[] = [];
  let stale = false;
  const ctx: EditorContext = {
    capture: { record: { revision: 0, savedRevision: 0, raw: '' }, revision: 0 },
    path: '/v/Plan.md',
    vault: '/v',
    noteId: null,
    sourceMode: false,
    editor: wrapper,
  };
  const save = (name: string) => {
    stored.push(name);
    if (options.staleAfterStore) stale = true;
    return Promise.resolve(`.orvelle/attachments/${name}`);
  };
  const h: AttachmentHost = {
    context: () => ctx,
    editable: (c) => c === ctx && !stale,
    rich: () => editor,
    source: new SourceController(() => undefined),
    saveImage: (_vault, name) => save(name),
    saveAttachment: (_vault, name) => save(name),
    readClipboardImage: () => Promise.reject(new Error('unused')),
    pdfPreview: () => false,
    displaySource: (reference) => `asset://localhost/${encodeURIComponent(`/v/${reference}`)}`,
    markdownSlice: () => null,
  };
  return { h, ctx, stored };
}

const files = () => [
  new File(['x'.repeat(3000)], 'minutes.txt', { type: 'text/plain' }),
  new File([new Uint8Array([137, 80, 78, 71])], 'my sketch.png', { type: 'image/png' }),
];

test('dropped files are stored and written into the rich editor in order', async () => {
  const { h, ctx, stored } = host();
  await insertBrowserFiles(h, ctx, files());
  expect(stored).toEqual(['minutes.txt', 'my sketch.png']);
  const seen: string[] = [];
  editor!.state.doc.descendants((node) => {
    const link = node.marks.find((m) => m.type.name === 'link');
    if (link) seen.push(`${node.text} -> ${link.attrs.href}`);
    if (node.type.name === 'image') seen.push(`image ${node.attrs.alt} -> ${node.attrs.src}`);
  });
  expect(seen).toEqual([
    'minutes.txt (3 kB) -> .orvelle/attachments/minutes.txt',
    'image my sketch.png -> asset://localhost/%2Fv%2F.orvelle%2Fattachments%2Fmy%2520sketch.png',
  ]);
});

test('a context gone stale while storing leaves the note alone', async () => {
  const { h, ctx, stored } = host({ staleAfterStore: true });
  await insertBrowserFiles(h, ctx, files());
  expect(stored).toEqual(['minutes.txt']);
  expect(editor!.getText()).toBe('Start');
});
