// Keeps the open note and its unsaved draft in step when the core renames or moves notes: the
// pane follows its note to the new path, and a draft whose links the core rewrote on disk gets
// the same rewrite, so the next save neither conflicts nor undoes the core's work.
import type { Mark, Node as PmNode, Schema } from '@tiptap/pm/model';
import type { EditorState, Transaction } from '@tiptap/pm/state';
import type { LinkRename, VaultLinksRewrittenEvent, VaultPathMovedEvent } from '$lib/events';
import type { NoteContent } from '$lib/records';
import { Transaction as TextTransaction } from '@codemirror/state';
import type { SourceEditor } from '../source/sourceEditor';
import { PROGRAMMATIC_META } from '../pane/richEditor';
import {
  fitsLinkText,
  linkEdits,
  RenameRules,
  rewriteLinkAddress,
  rewriteTextLinks,
  rewriteWikiTarget,
} from './linkRewrite';

const slash = (path: string) => path.replace(/\\/g, '/');

/** The open path moved along with `oldPath`, or null when it lies elsewhere. */
export function relocatedPath(open: string, oldPath: string, newPath: string): string | null {
  if (open === oldPath) return newPath;
  const rest = open.slice(oldPath.length);
  if (open.startsWith(oldPath) && (rest[0] === '/' || rest[0] === '\\')) return newPath + rest;
  return null;
}

/** The folder of a note, relative to the vault with "/" separators; "" at the root. */
export function noteFolder(vault: string, notePath: string): string {
  const root = slash(vault).replace(/\/+$/, '');
  const path = slash(notePath);
  const relative = path.startsWith(`${root}/`) ? path.slice(root.length + 1) : path;
  const cut = relative.lastIndexOf('/');
  return cut < 0 ? '' : relative.slice(0, cut);
}

interface Group {
  from: number;
  to: number;
  text: string;
  mark: Mark | null;
  marks: readonly Mark[];
}

function newWikiPath(path: unknown, renames: readonly LinkRename[]): string | null {
  if (typeof path !== 'string' || path === '') return null;
  const key = slash(path).toLowerCase();
  const rule = renames.find((r) => `${r.old_ref}.md`.toLowerCase() === key);
  return rule ? `${rule.new_ref}.md` : null;
}

/**
 * One transaction that points the rich draft's links at their new places, kept out of the undo
 * history; null when nothing changes. Code blocks and code-marked text are left alone.
 */
export function richLinkRewrite(
  state: EditorState,
  renames: readonly LinkRename[],
  base: string,
): Transaction | null {
  const schema: Schema = state.schema;
  const wiki = schema.marks.wikiLink;
  const link = schema.marks.link;
  const code = schema.marks.code;
  const rules = new RenameRules(renames);
  const edits: { from: number; to: number; node: PmNode | null; mark?: Mark }[] = [];

  const flush = (group: Group | null) => {
    if (!group?.mark) return;
    const { mark, text } = group;
    if (mark.type === wiki) {
      const title = (mark.attrs.title as string | null) || text;
      const shown = text !== title ? text : null;
      const next = rewriteWikiTarget(title, shown, rules);
      if (!next) return;
      const attrs: Record<string, unknown> = { ...mark.attrs, title: next.target };
      const path = newWikiPath(mark.attrs.path, renames);
      if (path !== null) attrs.path = path;
      const replaced = wiki.create(attrs);
      const nextText = next.shown ?? next.target;
      const marks = replaced.addToSet(mark.removeFromSet(group.marks));
      edits.push({ from: group.from, to: group.to, node: schema.text(nextText, marks) });
    } else if (link) {
      const next = rewriteLinkAddress(String(mark.attrs.href ?? ''), base, rules);
      if (next === null) return;
      const replaced = link.create({ ...mark.attrs, href: next });
      const titled = rules.textRule(text);
      if (titled?.new_title && fitsLinkText(titled.new_title)) {
        const marks = replaced.addToSet(mark.removeFromSet(group.marks));
        edits.push({ from: group.from, to: group.to, node: schema.text(titled.new_title, marks) });
      } else {
        edits.push({ from: group.from, to: group.to, node: null, mark: replaced });
      }
    }
  };

  state.doc.descendants((node, pos) => {
    if (node.type.spec.code) return false;
    if (!node.isTextblock) return true;
    let group: Group | null = null;
    node.forEach((child, offset) => {
      const from = pos + 1 + offset;
      const to = from + child.nodeSize;
      const marks = child.marks;
      const inCode = !!code && code.isInSet(marks) !== undefined;
      const own =
        !child.isText || inCode
          ? null
          : (marks.find((m) => m.type === wiki || m.type === link) ?? null);
      if (group?.mark && own && group.mark.eq(own) && group.to === from) {
        group.to = to;
        group.text += child.text ?? '';
        return;
      }
      flush(group);
      group = own ? { from, to, text: child.text ?? '', mark: own, marks } : null;
      // Without wiki-link marks the links stand in the text as typed.
      if (!wiki && !own && child.isText && !inCode) {
        for (const edit of linkEdits(child.text ?? '', renames, base)) {
          edits.push({
            from: from + edit.from,
            to: from + edit.to,
            node: schema.text(edit.text, marks),
          });
        }
      }
    });
    flush(group);
    return false;
  });

  if (edits.length === 0) return null;
  const tr = state.tr;
  for (const edit of edits.sort((a, b) => b.from - a.from)) {
    if (edit.node) tr.replaceWith(edit.from, edit.to, edit.node);
    else if (edit.mark) tr.addMark(edit.from, edit.to, edit.mark);
  }
  return tr.setMeta('addToHistory', false);
}

/**
 * Points the text editor's links at their new places as one change outside the undo history.
 * `counted` is false when nothing changed or the change did not pass through a view as an
 * edit (which counts edits); with `asEdit` false it never counts.
 */
/** What `rewriteRichDraft` needs of the rich editor. */
export interface RichDraft {
  readonly loading: boolean;
  finishLoad(): void;
  readonly editor: { state: EditorState; view: { dispatch(tr: Transaction): void } };
}

/**
 * Rewrites the links of the rich draft, counted as the person's edit when `asEdit`. A long note
 * still coming in is put in whole first: the blocks not yet in would otherwise be written from
 * their source, with the old links. Answers the transaction dispatched, or null when nothing
 * changed.
 */
export function rewriteRichDraft(
  rich: RichDraft,
  renames: readonly LinkRename[],
  base: string,
  asEdit: boolean,
): Transaction | null {
  if (rich.loading) rich.finishLoad();
  const tr = richLinkRewrite(rich.editor.state, renames, base);
  if (!tr) return null;
  if (!asEdit) tr.setMeta(PROGRAMMATIC_META, true);
  rich.editor.view.dispatch(tr);
  return tr;
}

export function sourceLinkRewrite(
  source: SourceEditor,
  renames: readonly LinkRename[],
  base: string,
  asEdit = true,
): { changed: boolean; counted: boolean } {
  const text = source.text;
  const edits = linkEdits(text, renames, base);
  if (edits.length === 0) return { changed: false, counted: false };
  const view = source.editorView;
  if (view && asEdit) {
    view.dispatch({
      changes: edits.map((e) => ({ from: e.from, to: e.to, insert: e.text })),
      annotations: TextTransaction.addToHistory.of(false),
    });
    return { changed: true, counted: true };
  }
  source.replace(rewriteTextLinks(text, renames, base), 0, undefined, true);
  return { changed: true, counted: false };
}

/** What following relocations needs of the editor pane. */
export interface RelocationHost<C> {
  alive(): boolean;
  locked(): boolean;
  vaultMatches(payload: { vault_path: string }): boolean;
  vault(): string | null;
  openPath(): string | null;
  loadedPath(): string;
  dirty(): boolean;
  capture(): C;
  sameSession(capture: C): boolean;
  sessionRaw(): string;
  adoptMovedRaw(oldRaw: string, newRaw: string): boolean;
  /** Resolves once every save queued so far has settled. */
  settled(): Promise<void>;
  setRelocating(on: boolean): void;
  /** Makes `path` the loaded and active path; history entries under `from` move to `to`. */
  moveTo(path: string, from: string, to: string): void;
  readNote(vault: string, path: string): Promise<NoteContent>;
  title(): string | null;
  setTitle(title: string): void;
  /** Shows the note just read in place of the open one. */
  showRead(note: NoteContent): void;
  /** Takes the note just read as the open one, its text already in the editor. */
  keepRead(note: NoteContent): void;
  flagExternalConflict(): void;
  conflictShown(): boolean;
  scheduleSave(): void;
  /**
   * Applies the renames to the open note as one change outside the undo history; `asEdit`
   * false for a note without unsaved edits, whose text on disk already has them.
   */
  rewriteDraft(renames: readonly LinkRename[], base: string, asEdit: boolean): void;
  log(message: string, error: unknown): void;
}

/** Follows `vault-path-moved` and `vault-links-rewritten` for one pane. */
export class RelocationFollower<C> {
  constructor(private readonly host: RelocationHost<C>) {}

  async pathMoved(event: VaultPathMovedEvent): Promise<void> {
    const h = this.host;
    if (!h.alive() || h.locked() || !h.vaultMatches(event)) return;
    const open = h.openPath();
    const vault = h.vault();
    if (!open || !vault) return;
    const moved = relocatedPath(open, event.old_path, event.new_path);
    if (moved === null) return;
    const capture = h.capture();
    const capturedRaw = h.sessionRaw();
    const oldRaw = event.old_raw ?? null;
    const newRaw = event.new_raw ?? null;
    h.setRelocating(true);
    try {
      h.moveTo(moved, event.old_path, event.new_path);
      await h.settled();
      let read: NoteContent;
      try {
        read = await h.readNote(vault, moved);
      } catch (error) {
        if (!h.alive() || !h.sameSession(capture) || h.openPath() !== moved) return;
        h.log('Failed to refresh relocated note:', error);
        h.flagExternalConflict();
        return;
      }
      if (!h.alive() || !h.sameSession(capture) || h.openPath() !== moved) return;
      const inStep =
        oldRaw !== null
          ? capturedRaw === oldRaw &&
            h.sessionRaw() === capturedRaw &&
            (newRaw === null || newRaw === read.raw)
          : h.sessionRaw() === read.raw;
      if (!h.dirty()) {
        // Loading the same text again would drop the caret, and with it a key typed meanwhile.
        if (read.raw === h.sessionRaw()) h.keepRead(read);
        else h.showRead(read);
      } else if (!inStep) {
        h.flagExternalConflict();
      } else {
        if (oldRaw !== null) h.adoptMovedRaw(h.sessionRaw(), read.raw);
        const { old_title: from, new_title: to } = event;
        if (from != null && to != null && h.title() === from) h.setTitle(to);
      }
    } finally {
      h.setRelocating(false);
      if (h.alive() && h.dirty() && !h.conflictShown() && h.openPath() === moved) h.scheduleSave();
    }
  }

  async linksRewritten(event: VaultLinksRewrittenEvent): Promise<void> {
    const h = this.host;
    if (!h.alive() || !h.vaultMatches(event)) return;
    const open = h.openPath();
    const vault = h.vault();
    if (!open || !vault || open !== event.path || h.loadedPath() !== open) return;
    const capture = h.capture();
    await h.settled();
    if (!h.alive() || !h.sameSession(capture) || h.openPath() !== open) return;
    const raw = h.sessionRaw();
    const base = noteFolder(vault, open);
    // Without unsaved edits the note still takes the new text: an edit right after this event
    // (the rename of an edited link marks the link) must save against it, not conflict.
    if (!h.dirty()) {
      if (raw === event.old_raw && h.adoptMovedRaw(event.old_raw, event.new_raw)) {
        h.rewriteDraft(event.renames, base, false);
      }
      return;
    }
    if (raw === event.old_raw) h.adoptMovedRaw(event.old_raw, event.new_raw);
    else if (raw !== event.new_raw) {
      h.flagExternalConflict();
      return;
    }
    h.rewriteDraft(event.renames, base, true);
  }
}
