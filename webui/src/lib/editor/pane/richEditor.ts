// The rich editor as the pane uses it: created in its container, loaded with a note (in slices
// above 100,000 characters, editable from the first slice on), written back as Markdown, and
// told apart from the user's edits.
import { Editor } from '@tiptap/core';
import { Fragment, type Node as PMNode } from '@tiptap/pm/model';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import {
  EditorState,
  NodeSelection,
  Plugin,
  PluginKey,
  TextSelection,
  type Transaction,
} from '@tiptap/pm/state';
import type { RenderContext } from '../markdown/renderNoteHtml';
import { serializeNote, type WriterContext } from '../markdown/writer';
import { noteKnownLines } from '../markdown/knownLines';
import { noteExtensions, PROGRESSIVE_LOAD_META, READ_ONLY_TASK_META } from '../model/extensions';
import type { PdfPreview } from '../model/pdfEmbed';
import { DocumentBuilder, readBlocks } from '../model/loadDocument';
import { setLargeDocument } from '../media/editorMedia';
import { closeLanguagePicker } from '../model/languagePicker';
import { registerLoadFinisher } from '../model/loadingNotes';
import { markStep, now, startLoadMarks } from './loadMarks';
import { withoutScrollKeeping } from '../model/scrollKeeping';
import { blockRunBreaks } from '../model/runBreaks';
import { lazyBlocks, withLazyBlocks } from '../model/lazyBlocks';
import { blockLevel } from '../model/blockLevelSet';
import { endingAfter, withFileEnding } from '../session/fileEnding';

/** Above this many characters a note is put in slice by slice. */
export const LARGE_DOCUMENT = 100000;
const FIRST_SLICE = 40;
const MIN_SLICE = 150;
// Each slice is drawn before input is read again: a bounded slice keeps a key pressed during
// the load from waiting long behind it.
export const MAX_SLICE = 400;

/** A large document leaves its blocks out of sight undrawn (see noteContent.css). A shorter
 * note gets its scroll offset back on reopening, which needs every block's real height. */
export const LONG_NOTE_CLASS = 'long-note';

/** While a long note comes in, the blocks after the first slice are kept out of the layout
 * (see noteContent.css) and drawn together once the last slice is in: every layout of the
 * note costs a step per block in the window's engine, and a slice drawn on its own laid out
 * all the blocks before it again, seconds in all for a 1 MB note. */
export const LOADING_TAIL_CLASS = 'loading-tail';

/** Marks the blocks of the first slice while the rest is held (see noteContent.css): a rule on
 * the blocks' places would make the window count siblings for each block, at each change. */
export const FIRST_SLICE_CLASS = 'first-slice';

const firstSliceKey = new PluginKey<number>('orvelleFirstSlice');

/** Transactions carrying this meta are the program's, not the user's. */
export const PROGRAMMATIC_META = 'orvelleProgrammatic';

// Input that may act beyond the blocks put in so far finishes the load before it is handled.
const INPUT_EVENTS = ['keydown', 'beforeinput', 'compositionstart', 'paste', 'cut', 'drop'];

/** What the rich editor reports to the pane. */
export interface RichEditorEvents {
  /** A change of the document by the user or an editing command. */
  onUserChange(): void;
  /** A load (also a progressive one) has finished. */
  onLoaded(): void;
}

/** One rich editor instance. */
export class RichEditor {
  readonly editor: Editor;
  private loadedDoc: PMNode | null = null;
  private loadedBody = '';
  // What the file the body was read from has after it (see `endingAfter`); asked at the first
  // write after the load.
  private loadedEnding: '\n' | '' | null | undefined = undefined;
  private writer: WriterContext = {};
  private builder: DocumentBuilder | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private frame: number | null = null;
  private filler = false;
  private pdfPreview: PdfPreview | null = null;
  private edited = false;
  private readonly finishBefore = (event: Event) => {
    if (this.loading && this.reachesRest(event)) this.finishLoad();
  };

  constructor(
    private element: HTMLElement,
    options: { wikiLinks: boolean; editable: boolean; readOnlyTasks?: () => boolean },
    private readonly events: RichEditorEvents,
  ) {
    this.editor = new Editor({
      element,
      editable: options.editable,
      extensions: noteExtensions({
        wikiLinks: options.wikiLinks,
        isLoading: () => this.loading,
        pdfPreview: () => this.pdfPreview,
        readOnlyTasks: options.readOnlyTasks,
      }),
      onUpdate: ({ transaction }: { transaction: Transaction }) => {
        // Only the root transaction is the user's; a plugin's appended change (the trailing
        // paragraph after a click) is not an edit.
        if (!transaction.docChanged) return;
        if (transaction.getMeta(PROGRAMMATIC_META) || transaction.getMeta(PROGRESSIVE_LOAD_META))
          return;
        if (this.loading) this.edited = true;
        this.events.onUserChange();
      },
    });
    // Commands run from menus and bars dispatch even when the view refuses typing; a
    // read-only editor keeps its document unless the program itself changes it or a task is
    // ticked (ticking stays allowed in a read-only note).
    this.editor.registerPlugin(
      new Plugin({
        key: new PluginKey('orvelleReadOnlyGuard'),
        filterTransaction: (tr) =>
          !tr.docChanged ||
          this.editor.isEditable ||
          tr.getMeta(PROGRAMMATIC_META) === true ||
          tr.getMeta(PROGRESSIVE_LOAD_META) === true ||
          tr.getMeta(READ_ONLY_TASK_META) === true,
      }),
    );
    this.editor.registerPlugin(this.firstSlicePlugin());
    this.editor.registerPlugin(
      blockRunBreaks(() => this.element.classList.contains(LONG_NOTE_CLASS)),
    );
    this.editor.registerPlugin(lazyBlocks(() => this.element.classList.contains(LONG_NOTE_CLASS)));
    for (const name of INPUT_EVENTS) element.addEventListener(name, this.finishBefore, true);
    registerLoadFinisher(this.editor, () => this.finishLoad());
  }

  // The end of the first slice, followed through edits, and its blocks' class while loading.
  private firstSlicePlugin(): Plugin<number> {
    let known: { doc: PMNode; end: number; set: DecorationSet } | null = null;
    return new Plugin<number>({
      key: firstSliceKey,
      state: {
        init: (_config, state) => (this.loading ? state.doc.content.size : -1),
        apply: (tr, end) => (end < 0 || !tr.docChanged ? end : tr.mapping.map(end, -1)),
      },
      props: {
        decorations: (state) => {
          const end = firstSliceKey.getState(state) ?? -1;
          if (end < 0 || !this.loading) return null;
          if (known?.doc === state.doc && known.end === end) return known.set;
          const shown: Decoration[] = [];
          const { doc } = state;
          for (let i = 0, at = 0; i < doc.childCount && at < end; i++) {
            const size = doc.child(i).nodeSize;
            shown.push(Decoration.node(at, at + size, { class: FIRST_SLICE_CLASS }));
            at += size;
          }
          known = { doc, end, set: blockLevel(DecorationSet.create(doc, shown)) };
          return known.set;
        },
      },
    });
  }

  // Typing, pasting or cutting inside the blocks before the last one put in does the same
  // whatever follows; a shortcut, a drop or anything at the loaded end may not.
  private reachesRest(event: Event): boolean {
    if (event.type === 'drop') return true;
    if (event instanceof KeyboardEvent && (event.ctrlKey || event.metaKey || event.altKey))
      return true;
    const { doc, selection } = this.editor.state;
    if (!(selection instanceof TextSelection) && !(selection instanceof NodeSelection)) return true;
    const limit = doc.content.size - (doc.lastChild?.nodeSize ?? 0);
    return selection.to >= limit;
  }

  /** A long note is still being put in. */
  get loading(): boolean {
    return this.builder !== null && !this.builder.done;
  }

  /** Puts a note body into the editor; throws when it cannot be read into the document. */
  load(body: string, context: RenderContext, mapSource: (src: string) => string): void {
    this.cancelLoad();
    closeLanguagePicker();
    const frame = context.pdfPreviewSrc;
    this.pdfPreview = frame ? { src: frame, height: context.pdfHeight ?? 600 } : null;
    const large = body.length > LARGE_DOCUMENT;
    setLargeDocument(this.editor, large);
    this.element.classList.toggle(LONG_NOTE_CLASS, large);
    startLoadMarks();
    let started = now();
    const blocks = readBlocks(body, context);
    markStep('read', started);
    started = now();
    const builder = new DocumentBuilder(this.editor.schema, body, blocks);
    this.writer = {
      sources: builder.sources,
      layout: builder.layout,
      cache: new WeakMap(),
      mapSource,
    };
    this.loadedBody = body;
    this.loadedEnding = undefined;
    this.edited = false;
    if (body.length > LARGE_DOCUMENT) {
      this.builder = builder;
      this.element.classList.add(LOADING_TAIL_CLASS);
      // No node in the first slice: the document holds a filler paragraph until one comes.
      this.filler = builder.take(FIRST_SLICE).length === 0;
      this.setDocument(builder.document());
      markStep('first-slice', started);
      this.stepAfterFrame();
      return;
    }
    builder.take(Infinity);
    const doc = builder.document();
    this.setDocument(doc);
    this.loadedDoc = doc;
    this.events.onLoaded();
  }

  private setDocument(doc: PMNode): void {
    const state = EditorState.create({
      schema: this.editor.schema,
      doc,
      plugins: this.editor.state.plugins,
      selection: TextSelection.atStart(doc),
    });
    this.editor.view.updateState(state);
  }

  // Each slice is read after a frame: the slices are quick while the rest is held out of the
  // layout, and the window ran several, or all, before drawing one, so a key typed during the
  // load of a 1 MB note showed only once the whole note was in.
  private stepAfterFrame(): void {
    const next = () => {
      this.stopTimers();
      this.timer = setTimeout(() => this.step(), 0);
    };
    // A window out of sight draws no frame: the load goes on after a while all the same.
    this.timer = setTimeout(next, 100);
    this.frame = requestAnimationFrame(next);
  }

  private stopTimers(): void {
    if (this.timer) clearTimeout(this.timer);
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.timer = null;
    this.frame = null;
  }

  private step(): void {
    this.timer = null;
    const builder = this.builder;
    if (!builder) return;
    const started = now();
    const nodes = builder.take(Math.min(MAX_SLICE, Math.max(MIN_SLICE, builder.loaded)));
    markStep('slice-build', started);
    this.append(nodes);
    if (builder.done) this.completeLoad();
    else this.stepAfterFrame();
  }

  // Each slice only adds its own nodes at the end: the view draws the new blocks and keeps
  // the ones already on screen.
  private append(nodes: PMNode[]): void {
    if (!nodes.length) return;
    const { state } = this.editor;
    const end = state.doc.content.size;
    const tr = state.tr
      .replaceWith(this.filler ? 0 : end, end, Fragment.from(nodes))
      .setMeta(PROGRESSIVE_LOAD_META, true)
      .setMeta('addToHistory', false)
      // The slice is the note's own text: a bare address in it is no link just typed.
      .setMeta('preventAutolink', true);
    this.filler = false;
    const view = this.editor.view;
    const started = now();
    // Blocks put in after the last one cannot move what is on screen; most of them are drawn
    // once near it (lazyBlocks.ts).
    withoutScrollKeeping(view.dom, () => withLazyBlocks(nodes, () => view.dispatch(tr)));
    markStep('slice-put', started);
  }

  /** Reads the rest of a progressive load at once. */
  finishLoad(): void {
    const builder = this.builder;
    if (!builder || builder.done) return;
    this.stopTimers();
    this.append(builder.take(Infinity));
    this.completeLoad();
  }

  private completeLoad(): void {
    const started = now();
    const doc = this.editor.state.doc;
    this.builder = null;
    this.element.classList.remove(LOADING_TAIL_CLASS);
    // Edits made meanwhile are written; an untouched note still gives back its body.
    this.loadedDoc = this.edited ? null : doc;
    const tr = this.editor.state.tr.setMeta(PROGRAMMATIC_META, true).setMeta('addToHistory', false);
    this.editor.view.dispatch(tr);
    this.events.onLoaded();
    markStep('complete', started);
  }

  /** Stops a running progressive load (another note is opened). */
  cancelLoad(): void {
    this.stopTimers();
    this.builder = null;
    this.element.classList.remove(LOADING_TAIL_CLASS);
  }

  /** The document written as Markdown; an untouched document gives back the loaded body. */
  markdown(knownText: string): string {
    this.finishLoad();
    const doc = this.editor.state.doc;
    // The core hands the body without the file's last line break; a saved note keeps the
    // ending its file had, edited or not. The file is asked once, while the text known is
    // still the one the body was read from.
    if (this.loadedEnding === undefined)
      this.loadedEnding = endingAfter(knownText, this.loadedBody);
    if (this.loadedDoc && doc.eq(this.loadedDoc)) {
      return this.loadedEnding ? `${this.loadedBody}\n` : this.loadedBody;
    }
    const written = serializeNote(doc, { ...this.writer, knownLines: noteKnownLines(knownText) });
    return withFileEnding(written, this.loadedBody, this.loadedEnding);
  }

  /** The range written as Markdown, stored image references mapped back. */
  rangeMarkdown(from: number, to: number): string {
    const { doc, schema } = this.editor.state;
    const slice = doc.slice(from, to);
    try {
      return serializeNote(schema.topNodeType.create(null, slice.content), {
        mapSource: this.writer.mapSource,
      });
    } catch {
      return doc.textBetween(from, to, '\n\n', ' ');
    }
  }

  /** Empties the editor without counting it as an edit. */
  clear(): void {
    this.cancelLoad();
    this.element.classList.remove(LONG_NOTE_CLASS);
    closeLanguagePicker();
    this.setDocument(
      this.editor.schema.nodes.doc!.create(null, [this.editor.schema.nodes.paragraph!.create()]),
    );
    this.loadedDoc = null;
  }

  setEditable(editable: boolean): void {
    if (this.editor.isEditable !== editable) this.editor.setEditable(editable, false);
  }

  /** The blob: images of the document. */
  blobUrls(): string[] {
    const urls: string[] = [];
    this.editor.state.doc.descendants((node) => {
      const src = node.type.name === 'image' ? String(node.attrs.src ?? '') : '';
      if (src.startsWith('blob:') && !urls.includes(src)) urls.push(src);
    });
    return urls;
  }

  /** Puts a display address in place of a blob: image, not as an edit. */
  replaceImageSource(url: string, displaySrc: string): void {
    const { state } = this.editor;
    const tr = state.tr;
    state.doc.descendants((node, pos) => {
      if (node.type.name === 'image' && node.attrs.src === url) {
        tr.setNodeMarkup(pos, undefined, { ...node.attrs, src: displaySrc });
      }
    });
    if (!tr.docChanged) return;
    tr.setMeta(PROGRAMMATIC_META, true).setMeta('addToHistory', false);
    this.editor.view.dispatch(tr);
  }

  /** The first block is a level-1 heading with this text. */
  retitleFirstHeading(oldTitle: string, newTitle: string): void {
    const first = this.editor.state.doc.firstChild;
    if (!newTitle.trim() || first?.type.name !== 'heading' || first.attrs.level !== 1) return;
    if (first.textContent.trim().toLowerCase() !== oldTitle.trim().toLowerCase()) return;
    const tr = this.editor.state.tr.insertText(newTitle, 1, first.nodeSize - 1);
    tr.setMeta(PROGRAMMATIC_META, true);
    this.editor.view.dispatch(tr);
  }

  /** The text of the document, blocks joined by a space (for the counts). */
  plainText(): string {
    return this.editor.state.doc.textBetween(0, this.editor.state.doc.content.size, ' ', ' ');
  }

  /**
   * Moves the editor into `element`, its container from now on: an editor made ahead in a
   * container of its own is shown in the pane's.
   */
  moveTo(element: HTMLElement): void {
    if (element === this.element) return;
    const from = this.element;
    for (const name of INPUT_EVENTS) {
      from.removeEventListener(name, this.finishBefore, true);
      element.addEventListener(name, this.finishBefore, true);
    }
    for (const name of [LONG_NOTE_CLASS, LOADING_TAIL_CLASS])
      element.classList.toggle(name, from.classList.contains(name));
    while (from.firstChild) element.appendChild(from.firstChild);
    this.element = element;
  }

  destroy(): void {
    this.cancelLoad();
    for (const name of INPUT_EVENTS)
      this.element.removeEventListener(name, this.finishBefore, true);
    this.editor.destroy();
  }
}
