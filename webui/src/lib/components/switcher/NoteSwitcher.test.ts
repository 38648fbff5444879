import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig } from '$lib/records';
import { navHistory } from '$lib/navHistory';
import { activeNote, activeNotePath, appConfig } from '$lib/stores';
import NoteSwitcher from './NoteSwitcher.svelte';

const V = '/home/u/Notes';

interface Pending {
  cmd: string;
  args: Record<string, unknown>;
  answer: (value: unknown) => void;
}
let pending: Pending[] = [];

// Replies wait until the test answers them, so a load can be overtaken.
beforeEach(() => {
  pending = [];
  window.__ORVELLE_IPC__ = {
    postMessage: vi.fn(
      (text: string) =>
        new Promise<string>((resolve) => {
          const { cmd, args } = JSON.parse(text) as Omit<Pending, 'answer'>;
          pending.push({ cmd, args, answer: (v) => resolve(JSON.stringify({ ok: v })) });
        }),
    ),
  };
  appConfig.set({ active_vault: V } as AppConfig);
  activeNotePath.set(`${V}/A.md`);
  activeNote.set(null);
  navHistory.clear();
  navHistory.push(`${V}/A.md`);
});

afterEach(() => {
  delete window.__ORVELLE_IPC__;
  appConfig.set(null);
  activeNotePath.set(null);
});

async function answerAll(titles: { path: string; title: string }[]): Promise<void> {
  await waitFor(() => expect(pending.length).toBeGreaterThanOrEqual(2));
  const batch = pending.splice(0);
  for (const p of batch) p.answer(p.cmd === 'get_note_switcher_titles' ? titles : []);
}

const trigger = () => screen.getByRole('button', { name: 'Switch note' });
const rowTitles = () => [...document.querySelectorAll('.note-title')].map((e) => e.textContent);

describe('NoteSwitcher', () => {
  it('drops a load that a closing and reopening overtook', async () => {
    render(NoteSwitcher);
    await fireEvent.click(trigger());
    expect(screen.getByRole('status').textContent).toBe('Loading notes…');
    await waitFor(() => expect(pending.length).toBe(2));
    const first = pending.splice(0);
    await fireEvent.click(trigger());
    await fireEvent.click(trigger());
    await answerAll([{ path: 'A.md', title: 'Second' }]);
    for (const p of first)
      p.answer(p.cmd === 'get_note_switcher_titles' ? [{ path: 'A.md', title: 'First' }] : []);
    await waitFor(() => expect(rowTitles()).toEqual(['Second']));
    await new Promise((r) => setTimeout(r, 20));
    expect(rowTitles()).toEqual(['Second']);
    expect(document.activeElement?.classList.contains('note-primary')).toBe(true);
  });

  it('stays open when the page refuses the note, and closes when it shows it', async () => {
    const answers = [false, true];
    const onSelectNote = vi.fn(() => Promise.resolve(answers.shift() ?? false));
    render(NoteSwitcher, { props: { onSelectNote } });
    await fireEvent.click(trigger());
    await answerAll([{ path: 'A.md', title: 'Alpha' }]);
    const row = await screen.findByRole('button', { name: /^Alpha/ });
    await fireEvent.click(row);
    await waitFor(() => expect(row.hasAttribute('disabled')).toBe(false));
    expect(screen.queryByRole('dialog')).not.toBeNull();
    await fireEvent.click(row);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(onSelectNote).toHaveBeenCalledWith(`${V}/A.md`);
  });

  it('closes on Escape with the focus back on the trigger, keeping Escape from the page', async () => {
    const page = vi.fn();
    window.addEventListener('keydown', page);
    activeNotePath.set(null);
    navHistory.clear();
    render(NoteSwitcher);
    await fireEvent.click(trigger());
    await answerAll([]);
    expect(await screen.findByText('No notes available')).toBeTruthy();
    await fireEvent.keyDown(document.body, { key: 'Escape' });
    window.removeEventListener('keydown', page);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(trigger());
    expect(page).not.toHaveBeenCalled();
  });

  it('closes on a press outside', async () => {
    render(NoteSwitcher);
    await fireEvent.click(trigger());
    await answerAll([]);
    await fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
