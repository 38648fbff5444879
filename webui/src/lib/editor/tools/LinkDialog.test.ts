// The link dialog inside the pane: what it puts into the note for a picked note or a typed text.
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { tick } from 'svelte';
import type { AppConfig, NoteContent } from '$lib/records';
import { installFakeHost } from '$lib/testing/fakeHost';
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

const body = 'Deep note.\n';
const note: NoteContent = {
  path: '/v/a/b/Deep.md',
  meta: {
    id: 'n1',
    title: 'Deep',
    tags: [],
    pinned: false,
    created: '2024-01-01T00:00:00Z',
    modified: '2024-01-02T00:00:00Z',
  },
  content: body,
  raw: `---\ntitle: Deep\n---\n${body}`,
};

let host: ReturnType<typeof installFakeHost>;
beforeEach(() => {
  host = installFakeHost((message) => {
    if (message.cmd === 'get_all_note_titles') {
      return [
        { title: 'Roadmap', path: '/v/Roadmap.md' },
        { title: 'Deep', path: '/v/a/b/Deep.md' },
      ];
    }
    return null;
  });
  appConfig.set({ active_vault: '/v', vaults: [] } as unknown as AppConfig);
  sourceMode.set(false);
  readOnly.set(false);
  viewerNote.set(null);
  activeNote.set(note);
  activeNotePath.set(note.path);
  editorDirty.set(false);
});

afterEach(() => {
  host.uninstall();
  activeNotePath.set(null);
  activeNote.set(null);
});

const settle = async () => {
  for (let i = 0; i < 4; i++) await tick();
  await new Promise((resolve) => setTimeout(resolve, 20));
  await tick();
};

// Each step waits for what it needs: the pane loads and the titles arrive asynchronously, later
// on a loaded machine.
async function runDialog(typed: string, suggested: string | null): Promise<HTMLElement> {
  const view = render(EditorPane, {});
  await vi.waitFor(
    () => expect(view.container.querySelector('.ProseMirror')?.textContent).toBe('Deep note.'),
    {
      timeout: 10_000,
    },
  );
  await settle();
  (view.component as unknown as { addLinkFromToolbar(): void }).addLinkFromToolbar();
  const field = await vi.waitFor(
    () => {
      const found = view.container.querySelector<HTMLInputElement>('.link-field');
      expect(found).not.toBeNull();
      return found!;
    },
    { timeout: 10_000 },
  );
  field.value = typed;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
  if (suggested !== null) {
    await vi.waitFor(
      () =>
        expect(view.container.querySelector('.link-suggestions')?.textContent).toContain(suggested),
      {
        timeout: 10_000,
      },
    );
  }
  field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  await vi.waitFor(() => expect(view.container.querySelector('.link-dialog')).toBeNull(), {
    timeout: 10_000,
  });
  await settle();
  return view.container.querySelector('.ProseMirror') as HTMLElement;
}

test.each([
  // A note of the vault root picked two folders down: two steps up, titled with the note.
  ['road', 'Roadmap', '../../Roadmap.md', 'Roadmap'],
  // A bare host name gets a scheme; its text is the host.
  ['example.org', 'example.org', 'https://example.org', null],
])(
  'typing %s and Enter at the caret inserts the link %s → %s',
  async (typed, text, href, suggested) => {
    const doc = await runDialog(typed, suggested);
    const link = doc.querySelector('a');
    expect([link?.textContent, link?.getAttribute('href')]).toEqual([text, href]);
    expect(doc.textContent).toBe(`${text}Deep note.`);
  },
);
