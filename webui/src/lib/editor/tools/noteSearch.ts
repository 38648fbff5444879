// The find bar's work on the open note, in the rich editor or the text editor: searching after
// a pause, the current match, the drawn window of marks, moving, replacing and closing.
import type { Editor } from '@tiptap/core';
import type { Transaction } from '@tiptap/pm/state';
import { Transform } from '@tiptap/pm/transform';
import { StateEffect, StateField } from '@codemirror/state';
import { writable } from 'svelte/store';
import type { SourceEditor } from '../source/sourceEditor';
import {
  currentIndex,
  findInRuns,
  findInText,
  markWindowStart,
  MARK_WINDOW,
  nonOverlapping,
  type FindOptions,
  type TextMatch,
} from './findMatches';
import { FIND_HIGHLIGHT_KEY, matchDecorations, textRuns } from './findHighlight';
import { scrollParent, showBlocksAt } from '../model/lazyBlocks';
import { releaseHold, scrollWithin } from './revealMarks';
import { wikiLinkAt } from './wikiActions';
import { finishLoading } from '../model/loadingNotes';

/** Searches wait this long after the last trigger. */
export const SEARCH_DELAY = 100;

export interface SearchView {
  pending: boolean;
  count: number;
  /** 0-based, -1 without matches. */
  current: number;
}

/** Where the bar searches: the editors of the pane. */
export interface SearchTarget {
  rich(): Editor | null;
  source: SourceEditor;
  sourceMode(): boolean;
  canReplace(): boolean;
}

// The text editor tells the bar about edits through a listener added while the bar is used.
let sourceChanged: (() => void) | null = null;
const searchHook = StateField.define<boolean>({ create: () => true, update: (v) => v });
const searchHookExtension = (source: SourceEditor) => [
  searchHook,
  source.updateListener((update) => {
    if (update.docChanged) sourceChanged?.();
  }),
];

export class NoteSearch {
  readonly view = writable<SearchView>({ pending: false, count: 0, current: -1 });
  query = '';
  options: FindOptions = { matchCase: false, wholeWord: false };
  private matches: TextMatch[] = [];
  private current = -1;
  private anchor = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private generation = 0;
  private pending = false;
  private openedDetails: number[] = [];
  private richEditor: Editor | null = null;
  // The user stepped to a match in the text editor: re-runs keep the current one highlighted.
  private movedInSource = false;
  private readonly onRichUpdate = () => this.schedule(false);
  open = false;

  constructor(private readonly target: SearchTarget) {}

  /** Starts following edits of the current editor. */
  attach(): void {
    const rich = this.target.rich();
    if (rich !== this.richEditor) {
      this.richEditor?.off('update', this.onRichUpdate);
      this.richEditor = rich;
      rich?.on('update', this.onRichUpdate);
    }
    sourceChanged = () => this.schedule(false);
    const view = this.target.source.editorView;
    if (view && !view.state.field(searchHook, false))
      view.dispatch({
        effects: StateEffect.appendConfig.of(searchHookExtension(this.target.source)),
      });
  }

  detach(): void {
    this.richEditor?.off('update', this.onRichUpdate);
    this.richEditor = null;
    sourceChanged = null;
  }

  /** Any change of query, options, mode or editor: the list starts again from the top. */
  reset(): void {
    this.matches = [];
    this.current = -1;
    this.anchor = 0;
    this.movedInSource = false;
    // The mark belonged to the old list; a query without matches would otherwise keep it.
    this.clearSourceHighlight();
    this.schedule(true);
  }

  /**
   * The open note was read again into the editor: the old matches and marks went with the old
   * document, so the search runs again from where it was, following the new editor state.
   */
  reloaded(): void {
    if (!this.open) return;
    this.schedule(true);
  }

  schedule(reset: boolean): void {
    if (!this.open) return;
    if (reset) this.attach();
    this.generation += 1;
    const generation = this.generation;
    if (this.timer) clearTimeout(this.timer);
    this.pending = !!this.query;
    this.publish();
    this.timer = setTimeout(() => {
      this.timer = null;
      if (generation === this.generation) this.run();
    }, SEARCH_DELAY);
  }

  /** Runs a scheduled search now. */
  flush(): void {
    if (!this.timer) return;
    clearTimeout(this.timer);
    this.timer = null;
    this.run();
  }

  private run(): void {
    this.pending = false;
    this.matches = this.find();
    this.current = currentIndex(this.matches, this.anchor);
    if (this.current >= 0) this.anchor = this.matches[this.current]!.from;
    this.draw();
    this.publish();
  }

  private find(): TextMatch[] {
    if (!this.query) return [];
    if (this.target.sourceMode()) {
      return findInText(this.target.source.text, this.query, this.options);
    }
    const rich = this.target.rich();
    // Matches in the part of a long note still to come count too.
    finishLoading(rich);
    return rich ? findInRuns(textRuns(rich.state), this.query, this.options) : [];
  }

  private publish(): void {
    this.view.set({ pending: this.pending, count: this.matches.length, current: this.current });
  }

  private draw(): void {
    if (this.target.sourceMode()) {
      if (this.movedInSource) this.target.source.highlight(this.matches[this.current] ?? null);
      return;
    }
    const rich = this.target.rich();
    if (!rich || rich.isDestroyed) return;
    const start = markWindowStart(this.current, this.matches.length);
    const shown = this.matches.slice(start, start + MARK_WINDOW);
    const active = this.current >= 0 ? this.matches[this.current]! : null;
    const set = matchDecorations(rich.state.doc, shown, active);
    const tr = rich.state.tr.setMeta(FIND_HIGHLIGHT_KEY, set).setMeta('addToHistory', false);
    // The current match is scrolled to: a table around it is drawn for real.
    rich.view.dispatch(active ? showBlocksAt(tr, [active.from]) : tr);
  }

  private clearSourceHighlight(): void {
    if (this.target.source.highlighted) this.target.source.highlight(null);
  }

  private clearMarks(): void {
    const rich = this.target.rich();
    if (!rich || rich.isDestroyed) return;
    const set = matchDecorations(rich.state.doc, [], null);
    rich.view.dispatch(
      rich.state.tr.setMeta(FIND_HIGHLIGHT_KEY, set).setMeta('addToHistory', false),
    );
  }

  /** Moves to the next (1) or previous (-1) match, wrapping around, and shows it. */
  step(direction: 1 | -1): void {
    this.flush();
    const count = this.matches.length;
    if (!count) return;
    this.current = (this.current + direction + count) % count;
    this.anchor = this.matches[this.current]!.from;
    if (this.target.sourceMode()) this.movedInSource = true;
    this.draw();
    this.publish();
    this.reveal();
  }

  /** Scrolls the current match into the middle of the view. */
  reveal(): void {
    const match = this.matches[this.current];
    if (!match) return;
    if (this.target.sourceMode()) {
      this.target.source.highlight(match, true);
      return;
    }
    requestAnimationFrame(() => {
      const rich = this.target.rich();
      if (!rich || rich.isDestroyed) return;
      this.openDetailsAround(rich, match.from);
      // Blocks drawn around the match in a long note move it, and may draw its mark anew: the
      // scroll holds whichever element marks it.
      const active = () => rich.view.dom.querySelector('.note-search-active');
      const body = scrollParent(rich.view.dom);
      if (body) scrollWithin(body, active, 'center');
      else active()?.scrollIntoView({ block: 'center' });
    });
  }

  private openDetailsAround(rich: Editor, pos: number): void {
    const $pos = rich.state.doc.resolve(Math.min(pos, rich.state.doc.content.size));
    const tr = rich.state.tr;
    for (let depth = $pos.depth; depth > 0; depth--) {
      const node = $pos.node(depth);
      if (node.type.name === 'details' && !node.attrs.open) {
        const at = $pos.before(depth);
        tr.setNodeMarkup(at, undefined, { ...node.attrs, open: true });
        this.openedDetails.push(at);
      }
    }
    if (tr.docChanged) {
      tr.setMeta('orvelleProgrammatic', true).setMeta('addToHistory', false);
      rich.view.dispatch(tr);
    }
  }

  private closeOpenedDetails(): void {
    const rich = this.target.rich();
    const opened = this.openedDetails;
    this.openedDetails = [];
    if (!rich || rich.isDestroyed || !opened.length) return;
    const tr = rich.state.tr;
    for (const at of opened) {
      const node = tr.doc.nodeAt(at);
      if (node?.type.name === 'details' && node.attrs.open)
        tr.setNodeMarkup(at, undefined, { ...node.attrs, open: false });
    }
    if (tr.docChanged) {
      tr.setMeta('orvelleProgrammatic', true).setMeta('addToHistory', false);
      rich.view.dispatch(tr);
    }
  }

  /** Replaces the current match and moves on to the next one. */
  replace(replacement: string): void {
    if (!this.target.canReplace()) return;
    this.flush();
    const match = this.matches[this.current];
    if (!match) return;
    const after = match.from + replacement.length;
    if (this.target.sourceMode()) {
      this.target.source.editorView?.dispatch({
        changes: { from: match.from, to: match.to, insert: replacement },
        userEvent: 'input.replace',
      });
    } else {
      const rich = this.target.rich();
      if (!rich) return;
      const tr = rich.state.tr;
      keepWikiTarget(rich, tr, match);
      tr.insertText(replacement, match.from, match.to);
      rich.view.dispatch(tr);
    }
    this.matches = this.find();
    let next = currentIndex(this.matches, after);
    if (next >= 0 && this.matches[next]!.from < after) next = 0;
    this.current = next;
    this.anchor = next >= 0 ? this.matches[next]!.from : 0;
    this.draw();
    this.publish();
    if (next >= 0) this.reveal();
    else this.clearSourceHighlight();
  }

  /** Replaces every match that does not overlap an earlier one, in one step. */
  replaceAll(replacement: string): number {
    if (!this.target.canReplace()) return 0;
    this.flush();
    const kept = nonOverlapping(this.matches);
    if (!kept.length) return 0;
    if (this.target.sourceMode()) {
      this.target.source.editorView?.dispatch({
        changes: kept.map((m) => ({ from: m.from, to: m.to, insert: replacement })),
        userEvent: 'input.replace',
      });
    } else {
      const rich = this.target.rich();
      if (!rich) return 0;
      rich.view.dispatch(replaceAllRich(rich, kept, replacement));
    }
    this.anchor = 0;
    this.matches = this.find();
    this.current = -1;
    this.movedInSource = false;
    this.draw();
    this.clearSourceHighlight();
    this.publish();
    return kept.length;
  }

  /** Clears everything; closes sections opened only to show a match. */
  close(): void {
    this.open = false;
    const rich = this.target.rich();
    if (rich && !rich.isDestroyed) releaseHold(scrollParent(rich.view.dom));
    this.generation += 1;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.pending = false;
    this.query = '';
    this.matches = [];
    this.current = -1;
    this.anchor = 0;
    this.movedInSource = false;
    this.clearMarks();
    this.clearSourceHighlight();
    this.closeOpenedDetails();
    this.detach();
    this.publish();
  }
}

// Replacing the shown text of a plain wiki link must not change where it points: the link
// becomes an aliased one that keeps its old target.
/**
 * Replace All in the rich editor as one step: the replacements are made on a scratch copy and
 * only the changed stretch goes into the transaction, since every step of a transaction is
 * mapped through each plugin and thousands of them cost seconds.
 */
function replaceAllRich(
  rich: Editor,
  kept: readonly TextMatch[],
  replacement: string,
): Transaction {
  const { state } = rich;
  const scratch = new Transform(state.doc);
  for (let i = kept.length - 1; i >= 0; i--) {
    const match = kept[i]!;
    keepWikiTarget(rich, scratch, match);
    if (!replacement) {
      scratch.deleteRange(match.from, match.to);
      continue;
    }
    const $from = scratch.doc.resolve(match.from);
    const marks =
      match.to === match.from ? $from.marks() : $from.marksAcross(scratch.doc.resolve(match.to));
    scratch.replaceRangeWith(match.from, match.to, state.schema.text(replacement, marks));
  }
  const tr = state.tr;
  const before = state.doc.content;
  const after = scratch.doc.content;
  const start = before.findDiffStart(after);
  const end = before.findDiffEnd(after);
  if (start === null || !end) return tr;
  let { a: endA, b: endB } = end;
  const overlap = start - Math.min(endA, endB);
  if (overlap > 0) {
    endA += overlap;
    endB += overlap;
  }
  tr.replace(start, endA, scratch.doc.slice(start, endB));
  if (tr.doc.eq(scratch.doc)) return tr;
  // The stretch did not fit back as it was: make the replacements one by one instead.
  const slow = state.tr;
  for (let i = kept.length - 1; i >= 0; i--) {
    keepWikiTarget(rich, slow, kept[i]!);
    slow.insertText(replacement, kept[i]!.from, kept[i]!.to);
  }
  return slow;
}

function keepWikiTarget(rich: Editor, tr: Transform, match: TextMatch): void {
  const type = rich.schema.marks.wikiLink;
  if (!type) return;
  const found = wikiLinkAt(tr.doc, match.from + 1 <= match.to ? match.from + 1 : match.from);
  if (!found || found.from > match.from) return;
  const text = tr.doc.textBetween(found.from, found.to);
  const title = (found.mark.attrs.title as string | null) || text;
  if (found.mark.attrs.aliased || title !== text) return;
  tr.removeMark(found.from, found.to, type);
  tr.addMark(found.from, found.to, type.create({ ...found.mark.attrs, title, aliased: true }));
}
