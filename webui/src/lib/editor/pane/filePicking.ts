// The file choosers the toolbar's Insert entries and the image-grid command open: the picked
// files are read and handed to the attachment code, which stores and inserts them.
import { errorText, openDialog, readFile } from '$lib/shell';
import { insertImageGroup, insertPickedFiles, type AttachmentHost } from '../tools/attachments';

export const IMAGE_FILTERS = [
  { name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp'] },
];

type Context = Parameters<typeof insertPickedFiles>[1];

function pickedPaths(picked: string | string[] | null): string[] {
  return picked === null ? [] : Array.isArray(picked) ? picked : [picked];
}

/** Images or any files, inserted where the caret is in the session `ctx` started in. */
export function pickFiles(host: AttachmentHost, ctx: Context, kind: 'image' | 'file'): void {
  const filters = kind === 'image' ? IMAGE_FILTERS : undefined;
  void openDialog({ multiple: true, filters })
    .then((picked) =>
      insertPickedFiles(host, ctx, pickedPaths(picked), async (path) =>
        Uint8Array.from(await readFile(path)),
      ),
    )
    .catch((error: unknown) => console.error('Failed to pick files:', errorText(error)));
}

/** Several images inserted as one image grid; a file that cannot be read is left out. */
export function pickGridImages(host: AttachmentHost, ctx: Context): void {
  void openDialog({ multiple: true, filters: IMAGE_FILTERS })
    .then(async (picked) => {
      const files: { name: string; bytes: Uint8Array }[] = [];
      for (const path of pickedPaths(picked)) {
        try {
          files.push({
            name: path.split(/[\\/]/).pop() || 'image',
            bytes: Uint8Array.from(await readFile(path)),
          });
        } catch (error) {
          console.error('Failed to insert image:', errorText(error));
        }
      }
      await insertImageGroup(host, ctx, files);
    })
    .catch((error: unknown) => console.error('Failed to pick images:', errorText(error)));
}
