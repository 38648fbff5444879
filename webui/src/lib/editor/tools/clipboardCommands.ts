// The rich editor's own Cut, Copy and Paste (its text menu): the web view's clipboard first,
// the core's clipboard when that fails, and a paste delivered to the editor as a paste event,
// so the same rules apply as for Ctrl+V.
import type { EditorView } from '@tiptap/pm/view';

/** What was read from the clipboard. */
export interface ClipboardContents {
  text: string;
  html: string;
  /** Other text types as (type, text). */
  others: [string, string][];
  files: File[];
}

/** The clipboard access the commands use; the pane gives the web view's and the core's. */
export interface ClipboardAccess {
  /** The web view's clipboard items; rejects when the web view refuses. */
  readWeb(): Promise<readonly ClipboardItem[]>;
  readNative(): Promise<{ text: string | null; html: string | null }>;
  writeWeb(html: string, text: string): Promise<void>;
  /** The browser's copy or cut command on the selection; false when it did nothing. */
  execCommand(command: 'copy' | 'cut'): boolean;
  writeNativeText(text: string): Promise<void>;
  log(message: string, error: unknown): void;
}

const EXTENSIONS: Record<string, string> = {
  jpeg: 'jpg',
  'svg+xml': 'svg',
  pdf: 'pdf',
};

/** "pasted-image.png", "pasted-image-2.jpg", "pasted-file.pdf" … by type and place in the list. */
export function pastedFileName(type: string, index: number): string {
  const base = type.startsWith('image/') ? 'pasted-image' : 'pasted-file';
  const subtype = type.split('/')[1]?.split(';')[0]?.trim().toLowerCase() ?? '';
  const extension = EXTENSIONS[subtype] ?? (/^[a-z0-9.+-]+$/.test(subtype) ? subtype : 'bin');
  return `${base}${index > 0 ? `-${index + 1}` : ''}.${extension}`;
}

/** The first address of a `text/uri-list`, comments skipped. */
export function firstUri(list: string): string {
  for (const line of list.split(/\r?\n/)) {
    const trimmed = line.trim();
    if (trimmed && !trimmed.startsWith('#')) return trimmed;
  }
  return '';
}

async function readWeb(access: ClipboardAccess): Promise<ClipboardContents> {
  const out: ClipboardContents = { text: '', html: '', others: [], files: [] };
  const items = await access.readWeb();
  for (const item of items) {
    for (const type of item.types) {
      const blob = await item.getType(type);
      if (type === 'text/plain') out.text ||= await blob.text();
      else if (type === 'text/html') out.html ||= await blob.text();
      else if (/^text\/[^\s]+$/.test(type)) out.others.push([type, await blob.text()]);
      else if (type.startsWith('image/') || type === 'application/pdf') {
        const name = pastedFileName(type, out.files.length);
        out.files.push(new File([blob], name, { type }));
      }
    }
  }
  if (!out.text) {
    const uris = out.others.find(([type]) => type === 'text/uri-list');
    if (uris) out.text = firstUri(uris[1]);
  }
  return out;
}

/** Reads the clipboard: the web view's, completed from the core's when it has no HTML or files. */
export async function readClipboard(access: ClipboardAccess): Promise<ClipboardContents> {
  let contents: ClipboardContents = { text: '', html: '', others: [], files: [] };
  try {
    contents = await readWeb(access);
  } catch (error) {
    access.log('Web clipboard read failed, using the native clipboard:', error);
  }
  if (!contents.html && contents.files.length === 0) {
    try {
      const native = await access.readNative();
      contents = {
        ...contents,
        text: contents.text || native.text || '',
        html: contents.html || native.html || '',
      };
    } catch (error) {
      access.log('Native clipboard read failed:', error);
    }
  }
  return contents;
}

const isEmpty = (c: ClipboardContents) =>
  !c.text && !c.html && c.files.length === 0 && c.others.length === 0;

/**
 * Hands the contents to the editor as a paste event; true when the editor took it. Empty
 * contents are not delivered.
 */
export function deliverPaste(view: EditorView, contents: ClipboardContents): boolean {
  if (isEmpty(contents)) return false;
  const data = new DataTransfer();
  if (contents.text) data.setData('text/plain', contents.text);
  if (contents.html) data.setData('text/html', contents.html);
  for (const [type, text] of contents.others) data.setData(type, text);
  for (const file of contents.files) data.items.add(file);
  const event = new ClipboardEvent('paste', {
    clipboardData: data,
    bubbles: true,
    cancelable: true,
  });
  view.focus();
  view.dom.dispatchEvent(event);
  return event.defaultPrevented;
}

/** The selection as the editor would put it on the clipboard. */
export function selectionForClipboard(view: EditorView): { html: string; text: string } {
  const slice = view.state.selection.content();
  const { dom, text } = view.serializeForClipboard(slice);
  return { html: dom.innerHTML, text };
}

/**
 * Copies the selection: HTML and text through the web view, else the browser's copy command,
 * else plain text through the core. True when one of them worked.
 */
export async function copySelection(view: EditorView, access: ClipboardAccess): Promise<boolean> {
  const { html, text } = selectionForClipboard(view);
  try {
    await access.writeWeb(html, text);
    return true;
  } catch (error) {
    access.log('Rich clipboard write failed, trying the copy command:', error);
  }
  view.focus();
  if (access.execCommand('copy')) return true;
  try {
    await access.writeNativeText(text);
    return true;
  } catch (error) {
    access.log('Failed to copy selection:', error);
    return false;
  }
}
