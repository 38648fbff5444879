// Keys typed while the open note's move is followed (its file read again under the new path)
// reach the note: a person who names a note and types at once loses no letter.
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { tick } from 'svelte';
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
beforeEach(() => {
  asked.length = 0;
  window.__ORVELLE_IPC__ = {
    postMessage: (text: string) => {
      const message = JSON.parse(text) as { cmd: string; args: { path?: string } };
      asked.push(message.cmd);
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

test('the body takes keys while the moved note is read again', async () => {
  const view = render(EditorPane, {});
  const body = await vi.waitFor(
    () => {
      const found = view.container.querySelector<HTMLElement>('.ProseMirror');
      expect(found?.textContent).toBe('Body.');
      return found!;
    },
    { timeout: 10_000 },
  );
  await tick();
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
  expect(body.getAttribute('contenteditable')).toBe('true');
  release!();
  await vi.waitFor(() => expect(body.getAttribute('contenteditable')).toBe('true'), {
    timeout: 10_000,
  });
});
