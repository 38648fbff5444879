// Keys typed while the open note's move is followed (its file read again under the new path)
// reach the note: a person who names a note and types at once loses no letter.
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { get } from 'svelte/store';
import type { AppConfig, NoteContent } from '$lib/records';
import {
  activeNote,
  activeNotePath,
  appConfig,
  editorDirty,
  readOnly,
  sourceMode,
  viewerNote,
} from '$lib/stores';
import type { Editor } from '@tiptap/core';
import EditorPane from '../EditorPane.svelte';

const oldRaw = '---\ntitle: A\n---\nBody.\n';
const newRaw = '---\ntitle: A2\n---\nBody.\n';
const note: NoteContent = {
  path: '/v/A.md',
  meta: {
    id: 'n1',
    title: 'A',
    tags: [],
    pinned: false,
    created: '2024-01-01T00:00:00Z',
    modified: '2024-01-02T00:00:00Z',
  },
  content: 'Body.\n',
  raw: oldRaw,
};

let release: (() => void) | null = null;
const asked: string[] = [];
const savedBodies: string[] = [];
beforeEach(() => {
  asked.length = 0;
  savedBodies.length = 0;
  window.__ORVELLE_IPC__ = {
    postMessage: (text: string) => {
      const message = JSON.parse(text) as { cmd: string; args: { path?: string; body?: string } };
      asked.push(message.cmd);
      if (message.cmd === 'save_note') savedBodies.push(message.args.body ?? '');
      if (message.cmd === 'read_note' && message.args.path === '/v/A2.md') {
        // The moved note's read waits, as a slow disk would make it.
        return new Promise((resolve) => {
          release = () =>
            resolve(
              JSON.stringify({
                ok: { ...note, path: '/v/A2.md', raw: newRaw, meta: { ...note.meta, title: 'A2' } },
              }),
            );
        });
      }
      return Promise.resolve(JSON.stringify({ ok: null }));
    },
  };
  appConfig.set({ active_vault: '/v', vaults: [] } as unknown as AppConfig);
  sourceMode.set(false);
  readOnly.set(false);
  viewerNote.set(null);
  activeNote.set(note);
  activeNotePath.set(note.path);
  editorDirty.set(false);
});

afterEach(() => {
  delete window.__ORVELLE_IPC__;
  release = null;
  activeNotePath.set(null);
  activeNote.set(null);
});

async function shownBody(view: { container: HTMLElement }): Promise<HTMLElement> {
  return vi.waitFor(
    () => {
      const found = view.container.querySelector<HTMLElement>('.ProseMirror');
      expect(found?.textContent).toBe('Body.');
      return found!;
    },
    { timeout: 10_000 },
  );
}

// The core's event for the rename of A.md to A2.md; the pane then reads A2.md, which waits.
async function moveNote(): Promise<void> {
  window.__ORVELLE_EVENT__?.(
    'vault-path-moved',
    JSON.stringify({
      vault_path: '/v',
      old_path: '/v/A.md',
      new_path: '/v/A2.md',
      old_raw: oldRaw,
      new_raw: newRaw,
      old_title: 'A',
      new_title: 'A2',
    }),
  );
  await vi.waitFor(() => expect(release).not.toBeNull(), { timeout: 10_000 });
}

test('the body takes keys while the moved note is read again', async () => {
  const view = render(EditorPane, {});
  const body = await shownBody(view);
  await tick();
  await moveNote();
  expect(body.getAttribute('contenteditable')).toBe('true');
  release!();
  await vi.waitFor(() => expect(body.getAttribute('contenteditable')).toBe('true'), {
    timeout: 10_000,
  });
});

// The pane with the caret at the body's start and the focus in it, as Enter in the title leaves
// it, once the move's read of the note is waiting.
async function focusedWhileMoved(): Promise<{ body: HTMLElement; editor: Editor }> {
  const body = await shownBody(render(EditorPane, {}));
  const editor = (body as HTMLElement & { editor: Editor }).editor;
  await tick();
  body.focus();
  editor.commands.setTextSelection(1);
  expect(editor.view.hasFocus()).toBe(true);
  await moveNote();
  return { body, editor };
}

test('a key typed before the moved note is read again keeps its place, and so does the caret', async () => {
  const { body, editor } = await focusedWhileMoved();
  const type = (text: string) => editor.view.dispatch(editor.state.tr.insertText(text));
  type('M');
  release!();
  await vi.waitFor(() => expect(get(activeNote)?.meta.title).toBe('A2'), { timeout: 10_000 });
  type('ilk ');
  expect(body.textContent).toBe('Milk Body.');
  expect(editor.state.selection.from).toBe(6);
  await vi.waitFor(() => expect(savedBodies.at(-1)).toBe('Milk Body.\n'), { timeout: 15_000 });
  expect(get(activeNotePath)).toBe('/v/A2.md');
});

test('a caret moved before the clean moved note is read again stays where it was moved', async () => {
  const { body, editor } = await focusedWhileMoved();
  editor.commands.setTextSelection(3);
  release!();
  await vi.waitFor(() => expect(get(activeNote)?.meta.title).toBe('A2'), { timeout: 10_000 });
  expect(get(editorDirty)).toBe(false);
  // The editor takes the focus back a frame later.
  await vi.waitFor(() => expect(editor.view.hasFocus()).toBe(true), { timeout: 10_000 });
  editor.view.dispatch(editor.state.tr.insertText('X'));
  expect(body.textContent).toBe('BoXdy.');
});
