// Opening notes from the main page: a queued file is refused or deferred by its kind, place
// and the navigation it raced, a note outside the vault opens read-only, and a move of the
// open note or its folder follows it.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type PostedMessage } from '$lib/testing/fakeHost';
import {
  activeNote,
  activeNotePath,
  editorDirty,
  focusMode,
  mobileView,
  readOnly,
  viewerNote,
} from '$lib/stores';
import type { EditorApi } from './editorApi';
import { createNoteOpening, movedOpenPath, type NoteOpeningHost } from './noteOpening';

const VAULT = '/home/me/Notes';

function readReply(message: PostedMessage) {
  if (message.cmd !== 'read_note') return null;
  const path = String(message.args.path);
  if (path.includes('missing')) throw 'no such file';
  return { path, content: `text of ${path}`, meta: { title: path, tags: [] } };
}

function fixture(overrides: Partial<NoteOpeningHost> = {}) {
  const loadNote = vi.fn();
  const flushSave = vi.fn(() => Promise.resolve(true));
  const chosen: boolean[] = [];
  const host: NoteOpeningHost = {
    vault: VAULT,
    phoneOrTablet: false,
    android: false,
    isCurrent: () => true,
    takeToken: () => 1,
    valid: () => true,
    editor: () => ({ loadNote, flushSave }) as unknown as EditorApi,
    noteList: () => null,
    sidebar: () => null,
    setChosen: (flag) => chosen.push(flag),
    setRestoring: () => {},
    scheduleSave: () => {},
    ...overrides,
  };
  return { loadNote, flushSave, chosen, opening: createNoteOpening(host) };
}

describe('movedOpenPath', () => {
  it.each<[string, string, string, string | null]>([
    [`${VAULT}/a.md`, `${VAULT}/a.md`, `${VAULT}/b.md`, `${VAULT}/b.md`],
    [`${VAULT}/Work/a.md`, `${VAULT}/Work`, `${VAULT}/Jobs`, `${VAULT}/Jobs/a.md`],
    // A sibling whose name starts like the moved folder stays.
    [`${VAULT}/Workshop/a.md`, `${VAULT}/Work`, `${VAULT}/Jobs`, null],
    [`${VAULT}/b.md`, `${VAULT}/a.md`, `${VAULT}/c.md`, null],
    ['C:\\v\\Work\\a.md', 'C:\\v\\Work', 'C:\\v\\Jobs', 'C:\\v\\Jobs\\a.md'],
  ])('%s after %s → %s is %s', (open, from, to, moved) => {
    expect(movedOpenPath(open, from, to)).toBe(moved);
  });
});

describe('createNoteOpening', () => {
  let host: ReturnType<typeof installFakeHost>;
  beforeEach(() => {
    host = installFakeHost(readReply);
    activeNote.set(null);
    activeNotePath.set(null);
    editorDirty.set(false);
    viewerNote.set(null);
    readOnly.set(false);
    focusMode.set(false);
    mobileView.set('notelist');
  });
  afterEach(() => {
    host.uninstall();
    activeNote.set(null);
    activeNotePath.set(null);
    readOnly.set(false);
    focusMode.set(false);
  });

  it.each<[string, string, Partial<NoteOpeningHost>, string]>([
    ['a file that is no note', `${VAULT}/a.txt`, {}, 'refused'],
    ['a note outside the vault on a phone', '/elsewhere/a.md', { android: true }, 'refused'],
    ['a note that cannot be read', `${VAULT}/missing.md`, {}, 'refused'],
    ['a note overtaken by a newer navigation', `${VAULT}/a.md`, { valid: () => false }, 'deferred'],
    ['a note in the vault', `${VAULT}/a.md`, {}, 'opened'],
  ])('a queued file: %s (%s, %o) is %s', async (_name, path, overrides, attempt) => {
    const { loadNote, opening } = fixture(overrides);
    expect(await opening.openFileByPath(path)).toBe(attempt);
    expect(loadNote).toHaveBeenCalledTimes(attempt === 'opened' ? 1 : 0);
  });

  it('opens a queued note outside the vault read-only in the viewer', async () => {
    const { loadNote, opening } = fixture();
    expect(await opening.openFileByPath('/elsewhere/a.md')).toBe('opened');
    expect(get(viewerNote)).toEqual({
      path: '/elsewhere/a.md',
      content: 'text of /elsewhere/a.md',
    });
    expect([get(readOnly), get(focusMode)]).toEqual([true, true]);
    expect(loadNote).toHaveBeenCalledWith('/elsewhere/a.md', 'text of /elsewhere/a.md');
  });

  it('does not open a note when the open one could not be saved', async () => {
    const { loadNote, flushSave, chosen, opening } = fixture();
    flushSave.mockResolvedValueOnce(false);
    expect(await opening.switchNote(`${VAULT}/a.md`)).toBe(false);
    expect(loadNote).not.toHaveBeenCalled();
    expect(chosen).toEqual([]);
    expect(get(activeNotePath)).toBeNull();
  });

  it('switches to a note, marks it chosen and shows the editor on a phone', async () => {
    const { loadNote, chosen, opening } = fixture({ phoneOrTablet: true });
    expect(await opening.switchNote(`${VAULT}/a.md`)).toBe(true);
    expect(get(activeNotePath)).toBe(`${VAULT}/a.md`);
    expect(loadNote).toHaveBeenCalledWith(`${VAULT}/a.md`, `text of ${VAULT}/a.md`);
    expect(chosen).toEqual([true]);
    expect(get(mobileView)).toBe('editor');
  });

  it('does not bring back a remembered note from the trash', async () => {
    const restoring = vi.fn();
    const { loadNote, opening } = fixture({ setRestoring: restoring });
    await opening.restoreLastNote(`${VAULT}/.orvelle/trash/a.md`, 1);
    expect(loadNote).not.toHaveBeenCalled();
    expect(restoring).not.toHaveBeenCalled();
  });

  it('follows the open note when its folder moves', async () => {
    activeNotePath.set(`${VAULT}/Work/a.md`);
    activeNote.set({ path: `${VAULT}/Work/a.md`, content: 'old', meta: {} } as never);
    const { loadNote, opening } = fixture();
    await opening.onPathsMoved(`${VAULT}/Work`, `${VAULT}/Jobs`);
    expect(get(activeNotePath)).toBe(`${VAULT}/Jobs/a.md`);
    expect(loadNote).toHaveBeenCalledWith(`${VAULT}/Jobs/a.md`, `text of ${VAULT}/Jobs/a.md`);
  });
});
