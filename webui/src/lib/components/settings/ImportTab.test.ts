import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, type PostedMessage } from '$lib/testing/fakeHost';
import ImportTab from './ImportTab.svelte';

describe('ImportTab', () => {
  let host: ReturnType<typeof installFakeHost>;
  let refusal: string | null;
  const sent = (cmd: string) => host.posted.filter((m) => m.cmd === cmd);

  beforeEach(() => {
    refusal = null;
    host = installFakeHost((m: PostedMessage) => {
      if (m.cmd === 'plugin:event|listen') return 1;
      if (m.cmd === 'import_obsidian' && refusal) throw new Error(refusal);
      return null;
    });
  });
  afterEach(() => host.uninstall());

  const show = (saved = true) =>
    render(ImportTab, { onBeforeVaultSwitch: () => Promise.resolve(saved) });
  const start = () =>
    fireEvent.click(screen.getByRole('button', { name: /Import Obsidian Vault/ }));

  it('runs once while busy and reports the counts and the notes left alone', async () => {
    show();
    await start();
    await waitFor(() => expect(sent('import_obsidian')).toHaveLength(1));
    const busy = screen.getByRole('button', { name: /Importing/ });
    expect(busy).toBeDisabled();
    await fireEvent.click(busy);
    expect(sent('import_obsidian')).toHaveLength(1);
    host.emit('import-done', {
      success: true,
      files_converted: 3,
      links_converted: 5,
      frontmatter_normalized: 2,
      syntax_converted: 0,
      attachments_moved: 1,
      invalid_frontmatter: ['Broken.md'],
      too_large: [],
      attachments_kept: ['img/a.png'],
    });
    const report = await screen.findByRole('status');
    expect(report.textContent).toContain('Import complete');
    expect([...report.querySelectorAll('li')].map((li) => li.textContent?.trim())).toEqual([
      'Normalized frontmatter in 2 notes',
      'Converted 5 wiki-links to markdown',
      'Moved 1 attachments to .orvelle/attachments/',
      'Broken.md',
      'img/a.png',
    ]);
    expect(report.textContent).toContain(
      'Left 1 notes unchanged: their frontmatter is not valid YAML',
    );
    expect(report.textContent).toContain(
      'Left 1 attachments in place: notes left unchanged still link to them',
    );
    expect(screen.getByRole('button', { name: /Import Obsidian Vault/ })).not.toBeDisabled();
  });

  it('says when nothing needed changing', async () => {
    show();
    await start();
    await waitFor(() => expect(sent('import_obsidian')).toHaveLength(1));
    host.emit('import-done', { success: true });
    expect((await screen.findByRole('status')).textContent).toContain('No changes needed');
  });

  it.each([
    [{ success: false, error: 'Scanning /v: Permission denied' }, 'Scanning /v: Permission denied'],
    [{ success: false }, 'Import failed'],
  ])('shows a failed run in words: %j', async (payload, text) => {
    show();
    await start();
    await waitFor(() => expect(sent('import_obsidian')).toHaveLength(1));
    host.emit('import-done', payload);
    expect((await screen.findByRole('alert')).textContent).toContain(text);
  });

  it('shows the refusal of the command and does not wait for an event', async () => {
    refusal = 'No active vault';
    show();
    await start();
    expect((await screen.findByRole('alert')).textContent).toContain('No active vault');
    expect(screen.getByRole('button', { name: /Import Obsidian Vault/ })).not.toBeDisabled();
  });

  it('does not start while the open note cannot be saved', async () => {
    show(false);
    await start();
    expect((await screen.findByRole('alert')).textContent).toContain(
      'Save the current note before importing.',
    );
    expect(sent('import_obsidian')).toHaveLength(0);
  });
});
