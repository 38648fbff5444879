// Revealing a target in the open note: a search hit's passage (title, tags or body, in the
// rich editor or the text editor) or a task picked in a task list. Each reveal supersedes the
// one before and stops as soon as the note, mode or text it started for changed.
import type { Editor } from '@tiptap/core';
import type { SearchMatch } from '$lib/records';
import type { EditorContext } from '../session/saveController';
import type { SourceEditor } from '../source/sourceEditor';
import { finishLoading } from '../model/loadingNotes';
import { showBlocks } from '../model/lazyBlocks';
import { findInRuns } from './findMatches';
import { textRuns } from './findHighlight';
import { scrollWithin, setRichReveal } from './revealMarks';
import {
  hiddenRegion,
  locatePassage,
  occurrencesBefore,
  shownRange,
  taskLineRange,
  taskOrdinals,
  type TaskRef,
  type TextRange,
} from './revealText';

/** Marks of a reveal stay this long. */
export const REVEAL_CLEAR_MS = 4000;
export const TASK_SOURCE_CLEAR_MS = 1600;
export const TASK_RICH_CLEAR_MS = 2200;

/** What revealing needs of the pane. */
export interface RevealHost {
  alive(): boolean;
  context(): EditorContext;
  strictlyValid(ctx: EditorContext): boolean;
  rich(): Editor | null;
  source: SourceEditor;
  sourceMode(): boolean;
  /** Switches to the text editor (the pane loads the current text there). */
  showSource(): void;
  currentBody(): string;
  storedBody(): string;
  dirty(): boolean;
  title(): string;
  tags(): string[];
  /** The body as the editors show it (title heading hidden), or the body itself. */
  shownBody(body: string): string;
  /** A title heading is hidden from the editors. */
  titleHidden(): boolean;
  closeFind(): void;
  findOpen(): boolean;
  /** Marks the title field or the tag line; null clears. */
  mark(what: 'title' | 'tags' | null): void;
  notice(text: string | null): void;
  scrollToTop(): void;
  /** The editors' scrolling body. */
  scrollBody(): HTMLElement | null;
  /** Resolves after the next render and animation frame. */
  settle(): Promise<void>;
  reducedMotion(): boolean;
  t(key: string, values?: Record<string, unknown>): string;
}

/** Reveals targets in one pane. */
export class Revealer {
  private number = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private taskTimer: ReturnType<typeof setTimeout> | null = null;
  /** A reveal is running: the load must not restore the old scroll position. */
  revealing = false;

  constructor(private readonly host: RevealHost) {}

  /** Clears marks, notice and timers; a running reveal stops. */
  clear(): void {
    this.number += 1;
    this.revealing = false;
    this.clearMarks();
  }

  private clearMarks(): void {
    const h = this.host;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    h.mark(null);
    h.notice(null);
    const rich = h.rich();
    if (rich && !rich.isDestroyed) setRichReveal(rich, null);
    if (h.source.editorView) h.source.highlight(null);
  }

  private clearLater(number: number, valid: () => boolean): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      if (number === this.number) this.clearMarks();
    }, REVEAL_CLEAR_MS);
    // An edit or another note ends the reveal at once.
    const watch = () => {
      if (number !== this.number || !this.timer) return;
      if (!valid()) {
        this.clearMarks();
        return;
      }
      setTimeout(watch, 200);
    };
    setTimeout(watch, 200);
  }

  /** Reveals a search hit's passage while `wanted` holds. */
  async revealSearchTarget(target: SearchMatch | null, wanted: () => boolean): Promise<void> {
    const h = this.host;
    if (!target || !wanted()) return;
    h.closeFind();
    this.clear();
    const number = this.number;
    this.revealing = true;
    try {
      await h.settle();
      let ctx = h.context();
      // Once drawn, the marks stay while the note is unchanged, even after the caller (the
      // search panel, which closes) stops asking for the reveal.
      const unchanged = () => number === this.number && h.alive() && h.strictlyValid(ctx);
      const valid = () => unchanged() && wanted();
      if (!valid()) return;
      const changed = h.t('ui.the_indexed_passage_has_changed_search_again_after_saving');
      if (target.field === 'title') {
        if (!locatePassage(h.title(), target)) return h.notice(changed);
        this.showTitle();
        this.clearLater(number, unchanged);
        return;
      }
      if (target.field === 'tags') {
        const tags = h.tags();
        const range = locatePassage(tags.join(' '), target);
        if (!range) return h.notice(changed);
        h.mark('tags');
        h.notice(h.t('ui.matched_tag', { value0: tagAt(tags, range.from) }));
        this.clearLater(number, unchanged);
        return;
      }
      const body = h.dirty() ? h.currentBody() : h.storedBody();
      const found = locatePassage(body, target);
      if (!found) return h.notice(changed);
      const shown = h.shownBody(body);
      const range = shownRange(found, h.titleHidden() ? hiddenRegion(body, shown) : null);
      if (!range) {
        this.showTitle();
        this.clearLater(number, unchanged);
        return;
      }
      if (!h.sourceMode()) {
        if (this.revealInRich(shown, range, target.text)) {
          this.clearLater(number, unchanged);
          return;
        }
        h.showSource();
        await h.settle();
        ctx = h.context();
        if (number !== this.number || !wanted() || !h.alive() || !h.sourceMode()) return;
        h.notice(h.t('ui.match_is_in_markdown_source'));
      }
      const view = h.source.editorView;
      if (!view) return;
      let place: TextRange | null = range;
      if (h.source.text !== shown) {
        const again = locatePassage(h.currentBody(), target);
        const now = h.shownBody(h.currentBody());
        place = again
          ? shownRange(again, h.titleHidden() ? hiddenRegion(h.currentBody(), now) : null)
          : null;
      }
      if (!place) return h.notice(changed);
      h.source.highlight(place, true);
      this.clearLater(number, unchanged);
    } finally {
      if (number === this.number) this.revealing = false;
    }
  }

  private showTitle(): void {
    this.host.mark('title');
    this.host.scrollToTop();
  }

  // The passage in the rendered document: the same occurrence of its text as in the Markdown,
  // when the counts agree, else the first; false when it is not drawn.
  private revealInRich(shown: string, range: TextRange, text: string): boolean {
    const rich = this.host.rich();
    if (!rich || rich.isDestroyed) return false;
    finishLoading(rich);
    const hits = findInRuns(textRuns(rich.state), text, { matchCase: true, wholeWord: false });
    if (!hits.length) return false;
    const total = occurrencesBefore(shown, text, shown.length);
    const before = occurrencesBefore(shown, text, range.from);
    const hit = (total === hits.length ? hits[before] : undefined) ?? hits[0]!;
    showBlocks(rich.view, [hit.from]);
    const dom = rich.view.domAtPos(hit.from);
    const element = dom.node instanceof HTMLElement ? dom.node : dom.node.parentElement;
    if (!element || element.getClientRects().length === 0) return false;
    setRichReveal(rich, { inline: hit });
    openDetailsAround(rich, hit.from);
    requestAnimationFrame(() => {
      const active = () => rich.view.dom.querySelector('.note-search-active');
      scrollWithin(this.host.scrollBody(), active, 'center');
    });
    return true;
  }

  /** Reveals a task row after a load; tries again after renders while the editor is missing. */
  async revealTask(task: TaskRef, text: string, attempts = 4): Promise<void> {
    const h = this.host;
    this.clear();
    const number = this.number;
    const ordinals = taskOrdinals(text, task);
    if (!ordinals) return;
    for (let attempt = 0; attempt < attempts; attempt++) {
      await h.settle();
      if (number !== this.number || !h.alive()) return;
      if (h.sourceMode()) {
        const view = h.source.editorView;
        if (!view) continue;
        const range = taskLineRange(h.source.text, ordinals.source);
        if (!range) return;
        h.source.highlight(range, true);
        this.clearTask(number, TASK_SOURCE_CLEAR_MS, () => {
          if (!h.findOpen() && h.source.editorView) h.source.highlight(null);
        });
        return;
      }
      const rich = h.rich();
      if (!rich || rich.isDestroyed) continue;
      if (ordinals.rich === null) return;
      // The task may lie in the part of a long note still to come, or not drawn yet.
      finishLoading(rich);
      const node = nthTaskItem(rich, ordinals.rich);
      if (!node) return;
      // The mark draws the block around it first, if that is still a box (lazyBlocks.ts).
      setRichReveal(rich, { node });
      const element = rich.view.nodeDOM(node.from) as HTMLElement | null;
      scrollWithin(h.scrollBody(), element, 'center', !h.reducedMotion());
      this.clearTask(number, TASK_RICH_CLEAR_MS, () => {
        const now = h.rich();
        if (now && !now.isDestroyed) setRichReveal(now, null);
      });
      return;
    }
  }

  private clearTask(number: number, delay: number, clear: () => void): void {
    if (this.taskTimer) clearTimeout(this.taskTimer);
    this.taskTimer = setTimeout(() => {
      this.taskTimer = null;
      if (number === this.number) clear();
    }, delay);
  }

  dispose(): void {
    this.number += 1;
    if (this.timer) clearTimeout(this.timer);
    if (this.taskTimer) clearTimeout(this.taskTimer);
  }
}

function tagAt(tags: string[], offset: number): string {
  let at = 0;
  for (const tag of tags) {
    if (offset < at + tag.length + 1) return tag;
    at += tag.length + 1;
  }
  return tags[tags.length - 1] ?? '';
}

function nthTaskItem(rich: Editor, ordinal: number): { from: number; to: number } | null {
  let seen = 0;
  let found: { from: number; to: number } | null = null;
  rich.state.doc.descendants((node, pos) => {
    if (found) return false;
    if (node.type.name === 'taskItem') {
      if (seen === ordinal) {
        found = { from: pos, to: pos + node.nodeSize };
        return false;
      }
      seen++;
    }
    return true;
  });
  return found;
}

function openDetailsAround(rich: Editor, pos: number): void {
  const $pos = rich.state.doc.resolve(Math.min(pos, rich.state.doc.content.size));
  const tr = rich.state.tr;
  for (let depth = $pos.depth; depth > 0; depth--) {
    const node = $pos.node(depth);
    if (node.type.name === 'details' && !node.attrs.open) {
      tr.setNodeMarkup($pos.before(depth), undefined, { ...node.attrs, open: true });
    }
  }
  if (tr.docChanged) {
    tr.setMeta('orvelleProgrammatic', true).setMeta('addToHistory', false);
    rich.view.dispatch(tr);
  }
}
