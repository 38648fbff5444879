// Following, completing and renaming wiki links in the rich editor, against the pane's title
// list and the vault commands.
import type { Editor } from '@tiptap/core';
import type { Mark, Node as PMNode } from '@tiptap/pm/model';
import type { NoteListItem } from '$lib/records';
import { resolveWikiTarget, type WikiTitle } from '../markdown/inlineRules';
import { PROGRAMMATIC_META } from '../pane/richEditor';
import { vaultRelative } from '../pane/noteRules';
import {
  navigationKey,
  noteFolder,
  notesTitled,
  resolveWikiKey,
  splitWikiQuery,
  wikiInsertFor,
} from './wikiComplete';

/** What the wiki-link tools need of the pane. */
export interface WikiHost {
  vault(): string | null;
  /** The open note's absolute path. */
  notePath(): string | null;
  titles(): readonly WikiTitle[];
  reloadTitles(): Promise<readonly WikiTitle[]>;
  createNote(vault: string, folder: string | null, title: string): Promise<NoteListItem>;
  /** Saves the open note, then opens another by absolute path; false when it did not. */
  openNote(path: string): Promise<boolean>;
  flushSave(): Promise<boolean>;
  renameNote(vault: string, path: string, title: string): Promise<string>;
}

const slashes = (path: string) => path.replace(/\\/g, '/');

function absolute(vault: string, path: string): string {
  if (path.startsWith('/')) return path;
  return `${vault.replace(/\/+$/, '')}/${path}`;
}

function currentFolder(host: WikiHost, vault: string): string | null {
  const open = host.notePath();
  return open ? noteFolder(vaultRelative(vault, open)) : null;
}

/** The outcome of following a link: done, or several notes to choose from. */
export type NavigationResult = { kind: 'done' } | { kind: 'choose'; notes: WikiTitle[] };

/** Follows a wiki link by its path, else by its key, creating a missing note. */
export async function navigateWiki(
  host: WikiHost,
  rawPath: string | null,
  text: string,
): Promise<NavigationResult> {
  const vault = host.vault();
  if (!vault) return { kind: 'done' };
  const key = navigationKey(text);
  let path = rawPath ? vaultRelative(vault, slashes(rawPath)) : '';
  if (!path && key) {
    const found = resolveWikiKey(host.titles(), key);
    if (found.length > 1) return { kind: 'choose', notes: found };
    if (found.length === 1) path = found[0]!.path;
  }
  if (!path) {
    if (!key) return { kind: 'done' };
    try {
      if (!(await host.flushSave())) return { kind: 'done' };
      const title = key.split('/').pop()!.trim();
      const created = await host.createNote(vault, currentFolder(host, vault), title);
      await host.reloadTitles();
      await host.openNote(created.path);
    } catch (error) {
      console.error('Failed to create note from wiki-link:', error);
    }
    return { kind: 'done' };
  }
  const target = absolute(vault, path);
  if (target === host.notePath()) return { kind: 'done' };
  if (await host.openNote(target)) return { kind: 'done' };
  if (!key || !rawPath) return { kind: 'done' };
  // The stored path is gone: look the note up again by its title.
  await host.reloadTitles();
  return navigateWiki(host, null, text);
}

/** The wiki link mark covering a position, with the range of its text. */
export function wikiLinkAt(
  doc: PMNode,
  pos: number,
): { mark: Mark; from: number; to: number } | null {
  const $pos = doc.resolve(pos);
  const parent = $pos.parent;
  const type = doc.type.schema.marks.wikiLink;
  if (!type || !parent.inlineContent) return null;
  const start = $pos.start();
  let offset = 0;
  let found: { mark: Mark; from: number; to: number } | null = null;
  let current: { mark: Mark; from: number; to: number } | null = null;
  parent.forEach((child) => {
    const mark = type.isInSet(child.marks);
    const from = start + offset;
    offset += child.nodeSize;
    if (mark && current && current.mark.eq(mark) && current.to === from)
      current.to = from + child.nodeSize;
    else current = mark ? { mark, from, to: from + child.nodeSize } : null;
    if (current && current.from <= pos && pos <= current.to) found = current;
  });
  return found;
}

/** Every wiki link of the document with its shown text. */
export function wikiLinksOf(doc: PMNode): { mark: Mark; from: number; to: number; text: string }[] {
  const type = doc.type.schema.marks.wikiLink;
  const out: { mark: Mark; from: number; to: number; text: string }[] = [];
  if (!type) return out;
  doc.descendants((node, pos) => {
    if (!node.isText) return true;
    const mark = type.isInSet(node.marks);
    if (!mark) return false;
    const last = out[out.length - 1];
    if (last && last.to === pos && last.mark.eq(mark)) {
      last.to = pos + node.nodeSize;
      last.text += node.text ?? '';
    } else {
      out.push({ mark, from: pos, to: pos + node.nodeSize, text: node.text ?? '' });
    }
    return false;
  });
  return out;
}

/** Replaces `[[query` with the display text carrying a wiki link. */
export function insertWikiLink(
  editor: Editor,
  range: { from: number; to: number },
  insert: { text: string; title: string; path: string; aliased: boolean },
): void {
  const type = editor.schema.marks.wikiLink;
  if (!type || !insert.text) return;
  const mark = type.create({ title: insert.title, path: insert.path, aliased: insert.aliased });
  const { state } = editor;
  const tr = state.tr.replaceWith(range.from, range.to, state.schema.text(insert.text, [mark]));
  // Typing goes on after the link, not inside it.
  tr.removeStoredMark(type);
  editor.view.dispatch(tr);
  editor.commands.focus();
}

/** Chooses a note from the autocomplete. */
export function chooseWikiNote(
  editor: Editor,
  titles: readonly WikiTitle[],
  range: { from: number; to: number },
  note: WikiTitle,
  query: string,
): void {
  insertWikiLink(editor, range, wikiInsertFor(titles, note, query));
}

/** The create row: a link to a note that does not exist yet, then the note is created. */
export async function createFromWikiMenu(
  editor: Editor,
  host: WikiHost,
  range: { from: number; to: number },
  query: string,
): Promise<void> {
  const vault = host.vault();
  const { target, display } = splitWikiQuery(query);
  if (!vault || !target) return;
  insertWikiLink(editor, range, {
    text: display ?? target,
    title: target,
    path: '',
    aliased: (display ?? target) !== target,
  });
  try {
    const title = navigationKey(target).split('/').pop()!.trim();
    const created = await host.createNote(vault, currentFolder(host, vault), title);
    const relative = created.relative_path || vaultRelative(vault, created.path);
    setPathOfUnresolved(editor, target, slashes(relative));
    await host.reloadTitles();
  } catch (error) {
    console.error('Failed to create note from wiki-link menu:', error);
  }
}

/** Gives every link with this title and no path the new note's path. */
export function setPathOfUnresolved(editor: Editor, title: string, path: string): void {
  if (editor.isDestroyed) return;
  const { state } = editor;
  const type = state.schema.marks.wikiLink!;
  const tr = state.tr;
  for (const link of wikiLinksOf(state.doc)) {
    if (link.mark.attrs.title !== title || link.mark.attrs.path) continue;
    tr.removeMark(link.from, link.to, type);
    tr.addMark(link.from, link.to, type.create({ ...link.mark.attrs, path }));
  }
  if (tr.docChanged) editor.view.dispatch(tr);
}

/**
 * Gives every link without a path the note its title names in `titles`. A note read before the
 * title list arrived has such links; this is no edit of the note, the path is not written.
 */
export function resolveLinkPaths(editor: Editor, titles: readonly WikiTitle[]): void {
  if (editor.isDestroyed || titles.length === 0) return;
  const { state } = editor;
  const type = state.schema.marks.wikiLink;
  if (!type) return;
  const tr = state.tr;
  for (const link of wikiLinksOf(state.doc)) {
    if (link.mark.attrs.path) continue;
    const title = (link.mark.attrs.title as string | null) || link.text;
    const path = resolveWikiTarget(title, titles);
    if (!path) continue;
    tr.removeMark(link.from, link.to, type);
    tr.addMark(link.from, link.to, type.create({ ...link.mark.attrs, path }));
  }
  if (!tr.docChanged) return;
  editor.view.dispatch(tr.setMeta(PROGRAMMATIC_META, true).setMeta('addToHistory', false));
}

/** What typing `]]` while the menu is open does. */
export type CloseBracket =
  | { kind: 'close' }
  | { kind: 'choose'; note: WikiTitle }
  | { kind: 'several'; notes: WikiTitle[] }
  | { kind: 'unresolved'; text: string; title: string };

export function closeBracket(titles: readonly WikiTitle[], query: string): CloseBracket {
  const { target, key, display } = splitWikiQuery(query);
  if (!key) return { kind: 'close' };
  const found = resolveWikiKey(titles, key);
  if (found.length === 1) return { kind: 'choose', note: found[0]! };
  if (found.length > 1) return { kind: 'several', notes: found };
  return { kind: 'unresolved', text: display ?? target, title: target };
}

/**
 * Renames the targets of plain links whose shown text was edited: saves, renames and points
 * the link at the renamed note.
 */
export async function renameEditedLinks(editor: Editor, host: WikiHost): Promise<void> {
  const vault = host.vault();
  if (!vault) return;
  const edited = wikiLinksOf(editor.state.doc).filter((link) => {
    const { title, path, aliased } = link.mark.attrs as {
      title: string | null;
      path: string | null;
      aliased: boolean;
    };
    const text = link.text.trim();
    return !aliased && !!path && !!text && text !== (title ?? '');
  });
  for (const link of edited) {
    const text = link.text.trim();
    const oldPath = String(link.mark.attrs.path);
    try {
      if (!(await host.flushSave())) return;
      const renamed = await host.renameNote(vault, absolute(vault, oldPath), text);
      if (editor.isDestroyed) return;
      const newPath = slashes(vaultRelative(vault, renamed));
      const type = editor.schema.marks.wikiLink!;
      const tr = editor.state.tr;
      for (const other of wikiLinksOf(editor.state.doc)) {
        if (other.mark.attrs.path !== oldPath || other.text.trim() !== text) continue;
        tr.removeMark(other.from, other.to, type);
        tr.addMark(
          other.from,
          other.to,
          type.create({ title: text, path: newPath, aliased: false }),
        );
      }
      if (tr.docChanged) editor.view.dispatch(tr);
      await host.reloadTitles();
    } catch (error) {
      console.error('Failed to rename note from wiki-link edit:', error);
    }
  }
}

export { notesTitled };
