import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { installFakeHost, type PostedMessage } from '$lib/testing/fakeHost';
import WindowControls from './WindowControls.svelte';
import { followMaximized, type MaximizedFollower } from './windowMaximized.svelte';

let host: ReturnType<typeof installFakeHost>;
let maximizedOnHost = false;
let stop: (() => void) | null = null;
const sent = (cmd: string) => host.posted.filter((m) => m.cmd === `plugin:window|${cmd}`).length;

beforeEach(() => {
  maximizedOnHost = false;
  host = installFakeHost((m: PostedMessage) => {
    if (m.cmd === 'plugin:window|is_maximized') return maximizedOnHost;
    if (m.cmd === 'plugin:window|toggle_maximize') maximizedOnHost = !maximizedOnHost;
    return null;
  });
});
afterEach(() => {
  stop?.();
  stop = null;
  host.uninstall();
});

function follow(): MaximizedFollower {
  let win: MaximizedFollower | undefined;
  stop = $effect.root(() => {
    win = followMaximized();
  });
  flushSync();
  return win!;
}

it('minimises, closes, and toggles between maximise and restore', async () => {
  render(WindowControls, { win: follow(), class: 'titlebar-controls' });
  expect(screen.getByRole('button', { name: 'Maximize' }).parentElement).toHaveClass(
    'window-controls',
    'titlebar-controls',
  );

  await fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
  await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
  expect([sent('minimize'), sent('close')]).toEqual([1, 1]);

  await fireEvent.click(screen.getByRole('button', { name: 'Maximize' }));
  await screen.findByRole('button', { name: 'Restore' });
  await fireEvent.click(screen.getByRole('button', { name: 'Restore' }));
  await screen.findByRole('button', { name: 'Maximize' });
  expect(sent('toggle_maximize')).toBe(2);
});

it('reads the state again when the window is resized, until its owner is gone', async () => {
  render(WindowControls, { win: follow() });
  await waitFor(() => expect(sent('is_maximized')).toBe(1));

  // Maximised by the window manager, not by the button.
  maximizedOnHost = true;
  window.dispatchEvent(new Event('resize'));
  await screen.findByRole('button', { name: 'Restore' });

  stop?.();
  stop = null;
  const reads = sent('is_maximized');
  window.dispatchEvent(new Event('resize'));
  await Promise.resolve();
  expect(sent('is_maximized')).toBe(reads);
});
