// The save controller's view of the editor pane: the open note in the stores, the editors'
// text and the commands that write it.
import { get } from 'svelte/store';
import * as commands from '$lib/commands';
import { translateNow } from '$lib/i18n';
import {
  activeNote,
  activeNotePath,
  editorDirty,
  readOnly,
  sourceMode,
  viewerNote,
} from '$lib/stores';
import { mediaRenderContext } from '../media/paneMedia';
import type { PaneContext } from '../pane/paneContext';
import type { SaveHost } from './saveController';

/** `richReady`: the rich editor exists and holds its content (none is waiting for it). */
export function paneSaveHost(pane: PaneContext, richReady: () => boolean): SaveHost {
  const { source } = pane;
  return {
    alive: () => pane.alive(),
    activePath: () => get(activeNotePath),
    loadedPath: () => pane.loadedPath(),
    vault: () => pane.vault(),
    sourceMode: () => get(sourceMode),
    richEditor: () => pane.rich(),
    richReady,
    viewerShown: () => get(viewerNote) !== null,
    readOnly: () => get(readOnly),
    activeNote: () => get(activeNote),
    setActiveNote: (note) => activeNote.set(note),
    setActivePath: (path) => activeNotePath.set(path),
    getDirty: () => get(editorDirty),
    setDirty: (dirty) => editorDirty.set(dirty),
    currentBody: () => pane.currentBody(),
    blobUrls: (body) =>
      get(sourceMode)
        ? [...body.matchAll(/(?:!\[[^\]\n]*\]\(|src=["'])(blob:[^)\s"']+)/g)].map((m) => m[1]!)
        : (pane.rich()?.blobUrls() ?? []),
    replaceBlob: (url, stored) => {
      if (get(sourceMode)) {
        const text = source.text;
        if (text.includes(url)) source.replace(text.split(url).join(stored), 0, undefined, true);
      } else {
        // The node holds the address the editor shows; the stored path is what gets written.
        const display = mediaRenderContext(pane.loadedPath()).displayImageSrc;
        pane.rich()?.replaceImageSource(url, display ? display(stored) : stored);
      }
    },
    fetchBlob: async (url) => {
      const response = await fetch(url);
      if (!response.ok) throw `Failed to read pasted image: ${response.status}`;
      const blob = await response.blob();
      return { bytes: new Uint8Array(await blob.arrayBuffer()), mime: blob.type };
    },
    loadNote: (note) => pane.loadNote(note.path, note.content),
    confirm: (message) => Promise.resolve(window.confirm(message)),
    setLocked: () => pane.applyEditable(),
    t: (key, values) => translateNow(key, values),
    commands: {
      saveNote: (vault, path, meta, body, expectedRaw) =>
        commands.saveNote(vault, path, meta, body, expectedRaw),
      readNote: (vault, path) => commands.readNote(vault, path),
      createNote: (vault, notebook, title) => commands.createNote(vault, notebook, title),
      saveImage: (vault, name, data) => commands.saveImage(vault, name, data),
    },
    log: (message, error) => console.error(message, error),
  };
}
