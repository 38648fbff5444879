// Paste and drop in the rich editor: files become attachments, a lone clipboard image goes
// through the core, Markdown text is read as Markdown (not with Shift held), and pasted HTML
// loses its colours and fonts. The pane supplies the attachment host.
import { Extension } from '@tiptap/core';
import { Fragment, Slice, type Node as PMNode, type Schema } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { loadDocument } from '../model/loadDocument';
import type { RenderContext } from '../markdown/renderNoteHtml';
import { insertBrowserFiles, insertClipboardImage, type AttachmentHost } from './attachments';
import {
  cleanPastedHtml,
  isImageOnlyHtml,
  looksLikeMarkdown,
  looksLikeRichHtml,
} from './pasteRules';

/** The pane's side of paste and drop, set once the pane has its host. */
export class PasteDropHooks {
  host: AttachmentHost | null = null;
  shiftHeld = false;
}

/** Markdown read into editor content: one paragraph goes in inline, blank text is dropped. */
export function markdownToSlice(
  schema: Schema,
  markdown: string,
  context: RenderContext = {},
): Slice | null {
  const text = markdown.replace(/\r\n?/g, '\n');
  const { doc } = loadDocument(schema, text, context);
  const blocks: PMNode[] = [];
  doc.forEach((node) => {
    if (node.type.name === 'paragraph' && !node.textContent.trim() && node.childCount === 0) return;
    if (node.isTextblock && node.childCount > 0 && !node.textContent.trim()) {
      let onlyText = true;
      node.forEach((child) => {
        if (!child.isText) onlyText = false;
      });
      if (onlyText) return;
    }
    blocks.push(node);
  });
  if (!blocks.length) return null;
  if (blocks.length === 1 && blocks[0]!.type.name === 'paragraph')
    return new Slice(blocks[0]!.content, 0, 0);
  return new Slice(Fragment.fromArray(blocks), 0, 0);
}

function filesOf(data: DataTransfer | null): File[] {
  if (!data) return [];
  const files = Array.from(data.files ?? []);
  if (files.length) return files;
  const out: File[] = [];
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind === 'file') {
      const file = item.getAsFile();
      if (file) out.push(file);
    }
  }
  return out;
}

function inCodeBlock(view: EditorView): boolean {
  const $from = view.state.selection.$from;
  for (let depth = $from.depth; depth >= 0; depth--) {
    if ($from.node(depth).type.spec.code) return true;
  }
  return false;
}

function handlePaste(view: EditorView, event: ClipboardEvent, hooks: PasteDropHooks): boolean {
  const host = hooks.host;
  const data = event.clipboardData;
  if (!host || !data) return false;
  const files = filesOf(data);
  if (files.length) {
    event.preventDefault();
    void insertBrowserFiles(host, host.context(), [files[0]!]);
    return true;
  }
  const text = data.getData('text/plain');
  const html = data.getData('text/html');
  if (!text && isImageOnlyHtml(html)) {
    event.preventDefault();
    void insertClipboardImage(host, host.context());
    return true;
  }
  if (
    !hooks.shiftHeld &&
    looksLikeMarkdown(text) &&
    !(html && looksLikeRichHtml(html)) &&
    !inCodeBlock(view)
  ) {
    const slice = host.markdownSlice(text);
    if (!slice) return false;
    event.preventDefault();
    view.dispatch(
      view.state.tr.replaceSelection(slice).scrollIntoView().setMeta('uiEvent', 'paste'),
    );
    return true;
  }
  return false;
}

function handleDrop(event: DragEvent, hooks: PasteDropHooks): boolean {
  const host = hooks.host;
  const files = filesOf(event.dataTransfer);
  if (!host || !files.length) return false;
  event.preventDefault();
  void insertBrowserFiles(host, host.context(), files);
  return true;
}

export const PASTE_DROP_KEY = new PluginKey('orvellePasteDrop');

export const PasteDrop = Extension.create<object, { hooks: PasteDropHooks }>({
  name: 'pasteDrop',
  addStorage() {
    return { hooks: new PasteDropHooks() };
  },
  addProseMirrorPlugins() {
    const hooks = this.storage.hooks;
    return [
      new Plugin({
        key: PASTE_DROP_KEY,
        props: {
          handlePaste: (view, event) => handlePaste(view, event, hooks),
          handleDrop: (view, event) => handleDrop(event, hooks),
          transformPastedHTML: (html) =>
            cleanPastedHtml(html, hooks.host ? (src) => hooks.host!.displaySource(src) : undefined),
          handleDOMEvents: {
            keydown: (_view, event) => {
              hooks.shiftHeld = event.shiftKey;
              return false;
            },
            keyup: (_view, event) => {
              hooks.shiftHeld = event.shiftKey;
              return false;
            },
            // Text is not dragged out of the editor; files may be dropped in, and an image of
            // a grid is moved by its grid.
            dragstart: (_view, event) => {
              const grid = (event.target as Element | null)?.closest?.('.img-grid');
              if (grid && (event.target as Element).matches('img.editor-image')) return false;
              if (!event.dataTransfer?.files.length) {
                event.preventDefault();
                return true;
              }
              return false;
            },
          },
        },
      }),
    ];
  },
});

/** The paste and drop hooks of an editor, when it has them. */
export function pasteDropOf(editor: { storage: object }): PasteDropHooks | null {
  const storage = (editor.storage as Record<string, unknown>).pasteDrop as
    { hooks?: PasteDropHooks } | undefined;
  return storage?.hooks ?? null;
}
