import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { NoteContent } from '$lib/records';
import { activeNote, activeNotePath, editorDirty, viewerNote } from '$lib/stores';
import type { EditorApi } from './editorApi';
import { OpenNoteRefresher } from './openNoteRefresh';

const PATH = '/v/Alpha.md';
const note = (body: string, path = PATH): NoteContent => ({
  path,
  meta: { id: 'alpha', title: 'Alpha', tags: [], pinned: false } as unknown as NoteContent['meta'],
  content: body,
  raw: `---\nid: alpha\n---\n${body}`,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => ((resolve = ok), (reject = fail)));
  return { promise, resolve, reject };
}

describe('OpenNoteRefresher', () => {
  let reads: Array<ReturnType<typeof deferred<NoteContent>>>;
  let editor: {
    loadNote: ReturnType<typeof vi.fn>;
    flagExternalConflict: ReturnType<typeof vi.fn>;
    getAcceptedRaw: () => string;
  };
  let refresher: OpenNoteRefresher;

  beforeEach(() => {
    reads = [];
    editor = {
      loadNote: vi.fn(),
      flagExternalConflict: vi.fn(),
      getAcceptedRaw: () => note('Old.').raw,
    };
    refresher = new OpenNoteRefresher({
      isCurrent: () => true,
      paused: () => false,
      read: () => {
        const read = deferred<NoteContent>();
        reads.push(read);
        return read.promise;
      },
      editor: () => editor as unknown as EditorApi,
    });
    activeNote.set(note('Old.'));
    activeNotePath.set(PATH);
    editorDirty.set(false);
    viewerNote.set(null);
  });

  it('loads the new text of the open note', async () => {
    const run = refresher.refresh(PATH, false);
    reads[0]!.resolve(note('New.'));
    await run;
    expect(get(activeNote)?.content).toBe('New.');
    expect(editor.loadNote).toHaveBeenCalledWith(PATH, 'New.');
  });

  it('drops the answer when the open note was replaced by a reload of the same path meanwhile', async () => {
    const run = refresher.refresh(PATH, false);
    const reloaded = note('Reloaded by the editor.');
    activeNote.set(reloaded);
    reads[0]!.resolve(note('Stale read.'));
    await run;
    expect(get(activeNote)).toBe(reloaded);
    expect(editor.loadNote).not.toHaveBeenCalled();
  });

  it('gives a viewer showing this path the new text, and leaves one of another path', async () => {
    viewerNote.set({ path: PATH, content: 'Old.' });
    let run = refresher.refresh(PATH, true);
    reads[0]!.resolve(note('New.'));
    await run;
    expect(get(viewerNote)).toEqual({ path: PATH, content: 'New.' });

    viewerNote.set({ path: '/elsewhere/Other.md', content: 'Other.' });
    run = refresher.refresh(PATH, true);
    reads[1]!.resolve(note('Newer.'));
    await run;
    expect(get(viewerNote)).toEqual({ path: '/elsewhere/Other.md', content: 'Other.' });
  });

  it('keeps unsaved edits and flags a conflict only when a restore brought other text', async () => {
    editorDirty.set(true);
    let run = refresher.refresh(PATH, true);
    reads[0]!.resolve(note('Old.'));
    await run;
    expect(editor.flagExternalConflict).not.toHaveBeenCalled();
    run = refresher.refresh(PATH, true);
    reads[1]!.resolve(note('Restored.'));
    await run;
    expect(editor.flagExternalConflict).toHaveBeenCalledTimes(1);
    expect(editor.loadNote).not.toHaveBeenCalled();
    expect(get(activeNote)?.content).toBe('Old.');
  });

  it('an older refresh is void once a newer one began', async () => {
    const first = refresher.refresh(PATH, false);
    const second = refresher.refresh(PATH, false);
    reads[1]!.resolve(note('Second.'));
    await second;
    reads[0]!.resolve(note('First.'));
    await first;
    expect(get(activeNote)?.content).toBe('Second.');
  });

  it('clears a note a restore removed, unless it holds unsaved edits', async () => {
    let run = refresher.refresh(PATH, true);
    reads[0]!.reject('Note not found');
    await run;
    expect([get(activeNotePath), get(activeNote)]).toEqual([null, null]);

    activeNote.set(note('Old.'));
    activeNotePath.set(PATH);
    editorDirty.set(true);
    run = refresher.refresh(PATH, true);
    reads[1]!.reject('Note not found');
    await run;
    expect(get(activeNotePath)).toBe(PATH);
    expect(editor.flagExternalConflict).toHaveBeenCalled();
  });
});
