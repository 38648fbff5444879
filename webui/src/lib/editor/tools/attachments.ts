// Putting files into the open note: stored through the core first, then written as an image,
// a PDF embed or a link, in whichever editor the context was taken for.
import type { Editor } from '@tiptap/core';
import type { Slice } from '@tiptap/pm/model';
import type { EditorContext } from '../session/saveController';
import type { SourceEditor } from '../source/sourceEditor';
import { gridColumns } from '../model/imageGrid';
import {
  attachmentLabel,
  attachmentMarkdown,
  attachmentReference,
  kindOfName,
  kindOfType,
  type AttachmentKind,
} from './pasteRules';

/** What inserting attachments needs of the pane. */
export interface AttachmentHost {
  context(): EditorContext;
  /** The context is still the open note's, in the same mode, and free to edit. */
  editable(ctx: EditorContext): boolean;
  rich(): Editor | null;
  source: SourceEditor;
  saveImage(vault: string, name: string, data: Uint8Array): Promise<string>;
  saveAttachment(vault: string, name: string, data: Uint8Array): Promise<string>;
  readClipboardImage(): Promise<Uint8Array>;
  /** The setting `pdf_preview`. */
  pdfPreview(): boolean;
  /** The address the rich editor shows a stored reference at. */
  displaySource(reference: string): string;
  /** Turns Markdown into a slice of the rich editor's content. */
  markdownSlice(markdown: string): Slice | null;
}

/** Stores one file and writes it into the note; nothing is written when storing fails. */
export async function insertAttachment(
  host: AttachmentHost,
  ctx: EditorContext,
  name: string,
  bytes: Uint8Array,
  kind: AttachmentKind,
): Promise<boolean> {
  if (!host.editable(ctx) || !ctx.vault) return false;
  const stored =
    kind === 'image'
      ? await host.saveImage(ctx.vault, name, bytes)
      : await host.saveAttachment(ctx.vault, name, bytes);
  // A context that went stale meanwhile drops the insert; the file stays stored.
  if (!host.editable(ctx)) return false;
  const reference = attachmentReference(stored);
  if (ctx.sourceMode) {
    const view = host.source.editorView;
    if (!view) return false;
    const text = attachmentMarkdown(name, reference, kind, bytes.length);
    const { from, to } = view.state.selection.main;
    view.dispatch({
      changes: { from, to, insert: text },
      selection: { anchor: from + text.length },
      userEvent: 'input.paste',
      scrollIntoView: true,
    });
    return true;
  }
  // `editable` has checked that the context's editor is still the pane's.
  const editor = host.rich();
  if (!editor) return false;
  const { schema } = editor;
  if (kind === 'image' && schema.nodes.image) {
    editor
      .chain()
      .focus()
      .insertContent({ type: 'image', attrs: { src: host.displaySource(reference), alt: name } })
      .run();
  } else if (kind === 'pdf' && host.pdfPreview() && schema.nodes.pdfEmbed) {
    editor
      .chain()
      .focus()
      .insertContent({ type: 'pdfEmbed', attrs: { src: reference, name } })
      .run();
  } else {
    editor
      .chain()
      .focus()
      .insertContent([
        {
          type: 'text',
          text: attachmentLabel(name, bytes.length),
          marks: [{ type: 'link', attrs: { href: reference } }],
        },
        { type: 'text', text: ' ' },
      ])
      .run();
  }
  return true;
}

/** Reads and inserts browser files one after another, in order, with one context. */
export async function insertBrowserFiles(
  host: AttachmentHost,
  ctx: EditorContext,
  files: readonly File[],
): Promise<void> {
  for (const file of files) {
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      await insertAttachment(host, ctx, file.name || 'file', bytes, kindOfType(file.type));
    } catch (error) {
      console.error('Failed to insert attachment:', error);
    }
  }
}

/** Reads and inserts files picked in the open dialog, one after another, in order. */
export async function insertPickedFiles(
  host: AttachmentHost,
  ctx: EditorContext,
  paths: readonly string[],
  readFile: (path: string) => Promise<Uint8Array>,
): Promise<void> {
  for (const path of paths) {
    const name = path.split(/[\\/]/).pop() || 'file';
    try {
      await insertAttachment(host, ctx, name, await readFile(path), kindOfName(name));
    } catch (error) {
      console.error('Failed to insert attachment:', error);
    }
  }
}

/** The screenshot case: the core reads the clipboard's image as PNG. */
export async function insertClipboardImage(host: AttachmentHost, ctx: EditorContext) {
  try {
    const png = await host.readClipboardImage();
    await insertAttachment(host, ctx, 'pasted-image.png', png, 'image');
  } catch (error) {
    console.error('Clipboard image fallback failed:', error);
  }
}

/**
 * The image-grid command's pick: one image goes in as an image; several become one grid in the
 * rich editor (an image that cannot be stored is left out) and separate images in the text one.
 */
export async function insertImageGroup(
  host: AttachmentHost,
  ctx: EditorContext,
  files: readonly { name: string; bytes: Uint8Array }[],
): Promise<void> {
  if (files.length === 1 || ctx.sourceMode) {
    for (const file of files) {
      try {
        await insertAttachment(host, ctx, file.name, file.bytes, 'image');
      } catch (error) {
        console.error('Failed to insert image:', error);
      }
    }
    return;
  }
  if (!host.editable(ctx) || !ctx.vault) return;
  const images: { src: string; alt: string }[] = [];
  for (const file of files) {
    try {
      const stored = await host.saveImage(ctx.vault, file.name, file.bytes);
      images.push({ src: host.displaySource(attachmentReference(stored)), alt: file.name });
    } catch (error) {
      console.error('Failed to insert image:', error);
    }
  }
  const editor = host.rich();
  if (!host.editable(ctx) || !editor || images.length === 0) return;
  const { schema } = editor;
  const image = schema.nodes.image;
  if (!image) return;
  const nodes = images.map((attrs) => image.create(attrs));
  const grid = schema.nodes.imageGrid;
  const content =
    nodes.length > 1 && grid
      ? grid.create({ cols: gridColumns(nodes.length), layout: 'grid' }, nodes)
      : nodes[0]!;
  editor
    .chain()
    .focus()
    .insertContent(content.toJSON() as Record<string, unknown>)
    .run();
}
