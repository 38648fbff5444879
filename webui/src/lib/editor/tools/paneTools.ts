// The editor tools' view of the editor pane: the find bar, wiki links, attachments, the AI
// actions and version history reach the open note through these hosts.
import { get } from 'svelte/store';
import * as commands from '$lib/commands';
import { translateNow } from '$lib/i18n';
import {
  appConfig,
  activeNotePath,
  editorDirty,
  readOnly,
  sourceMode,
  viewerNote,
} from '$lib/stores';
import { mediaRenderContext } from '../media/paneMedia';
import { noteMediaScanner } from '../media/noteReferences';
import { loadDocument } from '../model/loadDocument';
import { pickGridImages } from '../pane/filePicking';
import type { PaneContext } from '../pane/paneContext';
import { EditorHooks } from './editorHooks';
import type { ToolsHost } from './host';
import { markdownToSlice } from './pasteDrop';

export function paneToolsHost(
  pane: PaneContext,
  openNote: (path: string) => Promise<void>,
): ToolsHost {
  const { source, titles } = pane;
  const saver = () => pane.saver();
  const canEdit = () => pane.editable() && !pane.inTrash(pane.loadedPath());
  const host: ToolsHost = {
    vault: () => pane.vault(),
    notePath: () => get(activeNotePath),
    titles: () => titles.list,
    reloadTitles: () => {
      const vault = pane.vault();
      return vault ? titles.load(vault) : Promise.resolve(titles.list);
    },
    createNote: (vault, folder, title) => commands.createNote(vault, folder, title),
    openNote: async (path) => {
      await openNote(path);
      return get(activeNotePath) === path;
    },
    flushSave: () => saver().flushSave(),
    renameNote: (vault, path, title) => commands.renameNote(vault, path, title),
    source,
    sourceMode: () => get(sourceMode),
    canEdit,
    loadCount: () => pane.loadCount(),
    markEdited: () => saver().markEdited(),
    search: {
      rich: () => pane.rich()?.editor ?? null,
      source,
      sourceMode: () => get(sourceMode),
      canReplace: canEdit,
    },
    attachments: {
      context: () => saver().context(),
      editable: (ctx) => saver().editable(ctx),
      rich: () => pane.rich()?.editor ?? null,
      source,
      saveImage: (vault, name, data) => commands.saveImage(vault, name, Array.from(data)),
      saveAttachment: (vault, name, data) => commands.saveAttachment(vault, name, Array.from(data)),
      readClipboardImage: async () => Uint8Array.from(await commands.readClipboardImage()),
      pdfPreview: () => get(appConfig)?.pdf_preview === true,
      displaySource: (reference) => {
        const display = mediaRenderContext(get(activeNotePath)).displayImageSrc;
        return display ? display(reference) : reference;
      },
      markdownSlice: (markdown) => {
        const rich = pane.rich();
        return rich ? markdownToSlice(rich.editor.schema, markdown, pane.renderContext()) : null;
      },
    },
    pickGridImages: () => {
      const ctx = saver().context();
      if (saver().editable(ctx)) pickGridImages(host.attachments, ctx);
    },
  };
  return host;
}

/** What the AI actions and version history need of the pane beyond its context. */
export interface PaneHooksHost {
  /** The body as the editors show it, a title heading the pane hides taken out. */
  hideTitle(markdown: string): string;
  setTitle(title: string): void;
  closeFind(): void;
  setHistoryOpen(open: boolean): void;
  focusEditor(): void;
  editorRect(): DOMRect | null;
}

export function paneHooks(pane: PaneContext, extra: PaneHooksHost): EditorHooks {
  const { source } = pane;
  const saver = () => pane.saver();
  return new EditorHooks({
    context: () => saver().context(),
    valid: (ctx) => saver().valid(ctx),
    strictlyValid: (ctx) => saver().strictlyValid(ctx),
    editable: (ctx) => saver().editable(ctx),
    readOnly: () => get(readOnly),
    external: () => get(viewerNote) !== null,
    hasEditor: () => !!pane.loadedPath() && (get(sourceMode) || pane.rich() !== null),
    config: () => get(appConfig),
    selection: () => {
      if (get(sourceMode)) {
        const state = source.editorState;
        const range = state?.selection.main;
        if (!state || !range || range.empty) return null;
        return {
          markdown: state.sliceDoc(range.from, range.to),
          range: { from: range.from, to: range.to },
          rect: null,
        };
      }
      const rich = pane.rich();
      if (!rich) return null;
      const { from, to, empty } = rich.editor.state.selection;
      if (empty) return null;
      const view = rich.editor.view;
      const start = view.coordsAtPos(from);
      const end = view.coordsAtPos(to);
      const rect = new DOMRect(
        Math.min(start.left, end.left),
        start.top,
        Math.abs(end.right - start.left),
        end.bottom - start.top,
      );
      return { markdown: rich.rangeMarkdown(from, to), range: { from, to }, rect };
    },
    currentBody: () => pane.currentBody(),
    dirty: () => get(editorDirty),
    flushSave: () => saver().flushSave(),
    saveError: () => saver().currentProblem?.message ?? null,
    createVersion: (vault, path, noteId) => commands.createVersion(vault, path, noteId),
    getNoteVersions: (vault, noteId) => commands.getNoteVersions(vault, noteId),
    getNoteVersionContent: (vault, noteId, timestamp) =>
      commands.getNoteVersionContent(vault, noteId, timestamp),
    replaceRange: (range, markdown) => {
      if (get(sourceMode)) {
        source.replace(markdown, range.from, range.to);
        return;
      }
      const rich = pane.rich();
      if (!rich) return;
      const slice = markdownToSlice(rich.editor.schema, markdown, pane.renderContext());
      const tr = rich.editor.state.tr;
      if (slice) tr.replaceRange(range.from, range.to, slice);
      else tr.delete(range.from, range.to);
      rich.editor.view.dispatch(tr.scrollIntoView());
    },
    replaceBody: (markdown) => {
      const body = extra.hideTitle(markdown);
      if (get(sourceMode)) {
        // A whole body from a version or the assistant ends as it stands.
        source.replace(body);
        pane.setSourceEnding('');
        return;
      }
      const rich = pane.rich();
      if (!rich) return;
      const { doc } = loadDocument(rich.editor.schema, body, pane.renderContext());
      const { state } = rich.editor;
      rich.editor.view.dispatch(state.tr.replaceWith(0, state.doc.content.size, doc.content));
    },
    setTitle: (title) => {
      extra.setTitle(title);
      saver().markEdited();
    },
    closeMenus: (forHistory) => {
      if (forHistory) extra.closeFind();
    },
    setHistoryOpen: (open) => extra.setHistoryOpen(open),
    focusEditor: () => extra.focusEditor(),
    confirm: (message) => Promise.resolve(window.confirm(message)),
    editorRect: () => extra.editorRect(),
    t: (key, values) => translateNow(key, values),
    log: (message, error) => console.error(message, error),
    scanner: noteMediaScanner,
  });
}
