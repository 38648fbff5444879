// @vitest-environment jsdom
// The panel as a person uses it: the list beside the review, choosing, storing and closing.
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { expect, it, vi } from 'vitest';
import VersionHistoryPanel from './VersionHistoryPanel.svelte';
import type { VersionSession } from './versionHistory.svelte';

const versions = [
  { timestamp: '2025-03-04T05:06:07.089Z', size: 2048 },
  { timestamp: '2025-03-03T05:06:07.089Z', size: 100 },
];

function session(over: Partial<VersionSession> = {}): VersionSession {
  return {
    vaultPath: '/v',
    noteId: 'a',
    currentText: 'same\n',
    closed: false,
    loadVersions: vi.fn<VersionSession['loadVersions']>(() => Promise.resolve({ versions })),
    loadVersion: vi.fn((ts: string) =>
      Promise.resolve({ raw: ts.startsWith('2025-03-04') ? 'same\n' : 'older\n' }),
    ),
    canRestore: () => true,
    restore: vi.fn(() => Promise.resolve(true)),
    saveVersion: vi.fn<VersionSession['saveVersion']>(() => Promise.resolve(null)),
    close: vi.fn<VersionSession['close']>(),
    ...over,
  };
}

it('lists versions with stamp and size, selects the newest and follows a choice', async () => {
  const s = session();
  render(VersionHistoryPanel, { session: s });
  const buttons = await screen.findAllByRole('button', { pressed: false });
  expect(buttons.map((b) => b.title)).toEqual(['2025-03-03T05:06:07.089Z']);
  const pressed = screen.getByRole('button', { pressed: true });
  expect(pressed.title).toBe('2025-03-04T05:06:07.089Z');
  expect(pressed.textContent).toContain('2.0 KB');
  expect(await screen.findByText('No content changes. Metadata is not restored.')).toBeTruthy();
  await fireEvent.change(screen.getByRole('combobox', { name: 'Select snapshot version' }), {
    target: { value: '2025-03-03T05:06:07.089Z' },
  });
  await screen.findByText('+1 −1 lines');
  expect(screen.getByRole('button', { pressed: true }).textContent).toContain('100 B');
});

it('shows the empty list text', async () => {
  render(VersionHistoryPanel, {
    session: session({ loadVersions: () => Promise.resolve({ versions: [] }) }),
  });
  expect(
    await screen.findByText(
      'No versions yet. Versions are created automatically as you edit (at least 5 minutes apart).',
    ),
  ).toBeTruthy();
});

it('retries a failed list', async () => {
  const loadVersions = vi
    .fn<VersionSession['loadVersions']>()
    .mockResolvedValueOnce({ error: 'Could not load versions: gone' })
    .mockResolvedValue({ versions });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  render(VersionHistoryPanel, { session: session({ loadVersions }) });
  const alerts = await screen.findAllByText('Could not load versions: gone');
  expect(alerts.length).toBeGreaterThan(0);
  await fireEvent.click(screen.getAllByRole('button', { name: 'Retry' })[0]!);
  await waitFor(() => expect(screen.getAllByRole('button', { pressed: false })).toHaveLength(1));
});

it('stores the current state and closes through the session', async () => {
  const loadVersions = vi.fn<VersionSession['loadVersions']>(() => Promise.resolve({ versions }));
  const saveVersion = vi.fn<VersionSession['saveVersion']>(() => Promise.resolve(null));
  const close = vi.fn<VersionSession['close']>();
  render(VersionHistoryPanel, { session: session({ loadVersions, saveVersion, close }) });
  await screen.findByRole('button', { pressed: true });
  await fireEvent.click(screen.getByRole('button', { name: 'Save current state as a version' }));
  await waitFor(() => expect(loadVersions).toHaveBeenCalledTimes(2));
  expect(saveVersion).toHaveBeenCalled();
  await fireEvent.click(screen.getByRole('button', { name: 'Close version history' }));
  expect(close).toHaveBeenCalled();
});
