// The outline panel's work on the open note: building the entries, moving them along with
// edits, the full rebuild after a pause, following the scroll, and going to a heading.
import type { Editor } from '@tiptap/core';
import type { Transaction } from '@tiptap/pm/state';
import { MapMode, type ChangeSet } from '@codemirror/state';
import { writable, type Readable } from 'svelte/store';
import type { SourceEditor } from '../source/sourceEditor';
import { REVEALED_ATTR } from '../content/calloutNode';
import { scrollWithin } from './revealMarks';
import {
  currentByTop,
  currentEntry,
  entryStillAt,
  mapOutline,
  OUTLINE_REBUILD_DELAY,
  richMapper,
  richOutline,
  sourceOutline,
  type OutlineEntry,
} from './outline';

/** What the outline needs of the pane. */
export interface OutlineHost {
  rich(): Editor | null;
  source: SourceEditor;
  sourceMode(): boolean;
  /** The note is loaded and is the open one. */
  loaded(): boolean;
  /** Changes whenever another note (or the same again) loads. */
  loadCount(): number;
  /** The scrolling element around the editors. */
  scrollBody(): HTMLElement | null;
  mobile(): boolean;
}

export interface OutlineView {
  entries: OutlineEntry[];
  current: number;
}

interface BuildMark {
  load: number;
  source: boolean;
  editor: Editor | null;
}

/** The outline of one pane. */
export class OutlineController {
  private readonly store = writable<OutlineView>({ entries: [], current: -1 });
  private entries: OutlineEntry[] = [];
  private current = -1;
  private built: BuildMark | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private frame: number | null = null;
  private richEditor: Editor | null = null;
  open = false;
  private readonly onTransaction = ({ transaction }: { transaction: Transaction }) => {
    if (!transaction.docChanged || !this.open) return;
    this.entries = mapOutline(this.entries, richMapper(transaction.mapping));
    this.changed();
  };

  constructor(private readonly host: OutlineHost) {}

  get view(): Readable<OutlineView> {
    return this.store;
  }

  private publish(): void {
    this.store.set({ entries: this.entries, current: this.current });
  }

  private follow(): void {
    const rich = this.host.sourceMode() ? null : this.host.rich();
    if (rich === this.richEditor) return;
    this.richEditor?.off('transaction', this.onTransaction);
    this.richEditor = rich;
    rich?.on('transaction', this.onTransaction);
  }

  /** Builds the entries from the current editor now. */
  build(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.follow();
    const h = this.host;
    if (!h.loaded()) {
      this.entries = [];
      this.built = null;
    } else if (h.sourceMode()) {
      this.entries = sourceOutline(h.source.text);
      this.built = { load: h.loadCount(), source: true, editor: null };
    } else {
      const rich = h.rich();
      this.entries = rich ? richOutline(rich.state.doc) : [];
      this.built = rich ? { load: h.loadCount(), source: false, editor: rich } : null;
    }
    this.computeCurrent();
    this.publish();
  }

  private stale(): boolean {
    const h = this.host;
    const mark = this.built;
    if (!mark || this.timer) return true;
    if (mark.load !== h.loadCount() || mark.source !== h.sourceMode()) return true;
    return !mark.source && mark.editor !== h.rich();
  }

  /** The text editor changed: entries move now, the full build follows later. */
  sourceChanged(changes: ChangeSet): void {
    if (!this.open || !this.host.sourceMode()) return;
    this.entries = mapOutline(this.entries, (pos, assoc) => {
      const mapped = changes.mapPos(pos, assoc, MapMode.TrackDel);
      return mapped === null ? { pos, deleted: true } : { pos: mapped, deleted: false };
    });
    this.changed();
  }

  private changed(): void {
    this.scheduleCurrent();
    this.publish();
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.open) this.build();
    }, OUTLINE_REBUILD_DELAY);
  }

  /** Scrolling or an edit: the current entry is worked out on the next frame. */
  scheduleCurrent(): void {
    if (!this.open || this.frame !== null) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      const before = this.current;
      this.computeCurrent();
      if (before !== this.current) this.publish();
    });
  }

  private computeCurrent(): void {
    const h = this.host;
    if (!this.entries.length) {
      this.current = -1;
      return;
    }
    const body = h.scrollBody();
    if (!body) return;
    if (h.sourceMode()) {
      const view = h.source.editorView;
      if (!view) return;
      const line = view.lineBlockAtHeight(body.getBoundingClientRect().top + 24 - view.documentTop);
      this.current = currentEntry(this.entries, line.to);
      return;
    }
    const rich = h.rich();
    if (!rich || rich.isDestroyed) return;
    const box = body.getBoundingClientRect();
    const limit = box.top + 32;
    // The search starts at the heading the document has at that line, so it measures headings
    // near the screen; measuring ones far off is what costs.
    const at = rich.view.posAtCoords({ left: box.left + box.width / 2, top: limit });
    const near = at ? Math.max(0, currentEntry(this.entries, at.pos)) : this.current;
    this.current = currentByTop(
      this.entries.length,
      (index) => {
        const dom = rich.view.nodeDOM(this.entries[index]!.pos) as HTMLElement | null;
        if (!dom?.getBoundingClientRect) return null;
        const place = dom.getBoundingClientRect();
        return place.width === 0 && place.height === 0 ? 'hidden' : place.top;
      },
      limit,
      near,
    );
  }

  setOpen(open: boolean): void {
    this.open = open;
    if (open) this.build();
    else {
      if (this.timer) clearTimeout(this.timer);
      this.timer = null;
      this.richEditor?.off('transaction', this.onTransaction);
      this.richEditor = null;
    }
  }

  /** Goes to an entry; false when the list had to be rebuilt instead. */
  choose(index: number): boolean {
    const h = this.host;
    const entry = this.entries[index];
    if (!entry) return false;
    if (this.stale()) {
      this.build();
      return false;
    }
    const rich = h.sourceMode() ? null : h.rich();
    const fresh = rich ? richOutline(rich.state.doc) : sourceOutline(h.source.text);
    if (!entryStillAt(fresh, entry)) {
      this.build();
      return false;
    }
    if (h.sourceMode()) {
      const view = h.source.editorView;
      if (!view) return false;
      view.dispatch({
        selection: { anchor: entry.pos },
        effects: h.source.centring(entry.pos),
      });
      view.focus();
    } else if (rich) {
      revealAround(rich, entry.pos);
      rich.commands.setTextSelection(entry.pos + 1);
      scrollWithin(h.scrollBody(), () => rich.view.nodeDOM(entry.pos) as Element | null, 'start');
      rich.view.focus();
    }
    this.current = index;
    this.publish();
    return true;
  }

  dispose(): void {
    this.setOpen(false);
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
  }
}

// Sections around the heading open, folded callouts around it show their content.
function revealAround(rich: Editor, pos: number): void {
  const $pos = rich.state.doc.resolve(Math.min(pos + 1, rich.state.doc.content.size));
  const tr = rich.state.tr;
  const callouts: number[] = [];
  for (let depth = $pos.depth; depth > 0; depth--) {
    const node = $pos.node(depth);
    const at = $pos.before(depth);
    if (node.type.name === 'details' && !node.attrs.open) {
      tr.setNodeMarkup(at, undefined, { ...node.attrs, open: true });
    } else if (node.type.name === 'callout' && node.attrs.folded) {
      callouts.push(at);
    }
  }
  if (tr.docChanged) {
    tr.setMeta('orvelleProgrammatic', true).setMeta('addToHistory', false);
    rich.view.dispatch(tr);
  }
  for (const at of callouts) {
    const dom = rich.view.nodeDOM(at);
    if (dom instanceof HTMLElement) dom.setAttribute(REVEALED_ATTR, '');
  }
}
