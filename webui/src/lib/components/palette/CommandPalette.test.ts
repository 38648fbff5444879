import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { tick } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  activeTag,
  showCommandPalette,
  showSearch,
  sourceMode,
  livePreviewMode,
  theme,
  viewMode,
} from '$lib/stores';
import { installFakeHost } from '$lib/testing/fakeHost';
import CommandPalette from './CommandPalette.svelte';

let reindexReply: () => unknown = () => null;
let host: ReturnType<typeof installFakeHost>;

beforeEach(() => {
  reindexReply = () => null;
  host = installFakeHost((message) => (message.cmd === 'reindex' ? reindexReply() : null));
  showCommandPalette.set(false);
  showSearch.set(false);
});

afterEach(() => host.uninstall());

async function open(onNavigate = vi.fn()) {
  render(CommandPalette, { props: { onNavigate } });
  showCommandPalette.set(true);
  await tick();
  const input = screen.getByPlaceholderText<HTMLInputElement>('Type a command...');
  return { input, onNavigate };
}

const rows = () =>
  [...document.querySelectorAll('.cmd-item')].map((e) => e.getAttribute('data-command'));
const selectedRow = () =>
  document.querySelector('.cmd-item.selected')?.getAttribute('data-command');

describe('CommandPalette', () => {
  it('marks the filter field with the tag glyph, not a macOS key sign, on every platform', async () => {
    await open();
    const glyph = document.querySelector('.palette-input-row svg');
    expect(glyph?.classList.contains('lucide-tag')).toBe(true);
    expect(document.querySelector('.palette-input-row')?.textContent).not.toContain('⌘');
    expect(document.querySelector('.palette-input-row .lucide-command')).toBeNull();
  });

  it('shows a view, clears the tag and tells the page', async () => {
    activeTag.set('work');
    const { input, onNavigate } = await open();
    await fireEvent.input(input, { target: { value: 'tasks' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(get(viewMode)).toBe('tasks');
    expect(get(activeTag)).toBeNull();
    expect(get(showCommandPalette)).toBe(false);
    expect(onNavigate).toHaveBeenCalledTimes(1);
  });

  it('keeps Escape and other keys from the rest of the page', async () => {
    const outside = vi.fn();
    window.addEventListener('keydown', outside);
    const { input } = await open();
    await fireEvent.keyDown(input, { key: 'ArrowDown' });
    await fireEvent.keyDown(input, { key: 'Escape' });
    window.removeEventListener('keydown', outside);
    expect(outside).not.toHaveBeenCalled();
    expect(get(showCommandPalette)).toBe(false);
  });

  it('does nothing on Enter without a match, and highlights nothing after typing back', async () => {
    const { input } = await open();
    await fireEvent.input(input, { target: { value: 'zzzz' } });
    expect(rows()).toEqual([]);
    await fireEvent.keyDown(input, { key: 'ArrowDown' });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(get(showCommandPalette)).toBe(true);
    await fireEvent.input(input, { target: { value: '' } });
    expect(rows()).toHaveLength(21);
    expect(selectedRow()).toBeUndefined();
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(get(showCommandPalette)).toBe(true);
    await fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(selectedRow()).toBe('search');
  });

  it('waits for the rebuild and closes, or stays open when it fails', async () => {
    reindexReply = () => {
      throw 'Writer not available';
    };
    const { input } = await open();
    await fireEvent.input(input, { target: { value: 'rebuild' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    await waitFor(() => expect(host.posted.some((m) => m.cmd === 'reindex')).toBe(true));
    await waitFor(() =>
      expect(screen.getByRole('alert')).toHaveTextContent(
        'Could not rebuild the search index: Writer not available',
      ),
    );
    expect(get(showCommandPalette)).toBe(true);
    reindexReply = () => null;
    await fireEvent.keyDown(input, { key: 'Enter' });
    await waitFor(() => expect(get(showCommandPalette)).toBe(false));
    expect(host.posted.filter((m) => m.cmd === 'reindex')).toHaveLength(2);
  });

  it('switches the theme and the editor mode, and opens the search panel', async () => {
    let { input } = await open();
    await fireEvent.input(input, { target: { value: 'nord' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(get(theme)).toBe('nord');
    expect(document.documentElement.getAttribute('data-theme')).toBe('nord');
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    expect(host.posted.find((m) => m.cmd === 'set_theme')?.args).toEqual({ theme: 'nord' });

    showCommandPalette.set(true);
    await tick();
    input = screen.getByPlaceholderText<HTMLInputElement>('Type a command...');
    await fireEvent.input(input, { target: { value: 'live preview' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(get(sourceMode)).toBe(true);
    expect(get(livePreviewMode)).toBe(true);

    showCommandPalette.set(true);
    await tick();
    await fireEvent.click(document.querySelector('[data-command="search"]')!);
    await waitFor(() => expect(get(showSearch)).toBe(true));
    expect(get(showCommandPalette)).toBe(false);
  });
});
