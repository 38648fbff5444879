import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultBindings, keybindings } from '$lib/keybindings';
import { showInfo } from '$lib/stores';
import { installFakeHost } from '$lib/testing/fakeHost';
import InfoDialog from './InfoDialog.svelte';

let host: ReturnType<typeof installFakeHost>;

beforeEach(async () => {
  host = installFakeHost((m) => (m.cmd === 'plugin:app|version' ? '1.2.3' : null));
  keybindings.set(defaultBindings(false));
  render(InfoDialog);
  showInfo.set(true);
  await tick();
});

afterEach(() => {
  vi.useRealTimers();
  showInfo.set(false);
  host.uninstall();
});

const bindingButton = (id: string) =>
  document.querySelector<HTMLButtonElement>(`[data-action="${id}"] .binding`)!;
const press = (init: KeyboardEventInit) => fireEvent.keyDown(window, init);

describe('InfoDialog', () => {
  it('refuses a binding another action holds and shows it for 1.6 s', async () => {
    vi.useFakeTimers();
    await fireEvent.click(bindingButton('new-note'));
    expect(bindingButton('new-note').textContent).toContain('Press keys…');
    const page = vi.fn();
    document.addEventListener('keydown', page);
    await press({ code: 'KeyS', key: 's', ctrlKey: true });
    document.removeEventListener('keydown', page);
    expect(page).not.toHaveBeenCalled();
    expect(bindingButton('new-note').textContent).toContain('Already in use');
    expect(get(keybindings)['new-note']).toEqual({ mod: true, code: 'KeyN' });
    expect(get(keybindings).save).toEqual({ mod: true, code: 'KeyS' });
    vi.advanceTimersByTime(1599);
    await tick();
    expect(bindingButton('new-note').textContent).toContain('Already in use');
    vi.advanceTimersByTime(1);
    await tick();
    expect(bindingButton('new-note').textContent?.replace(/\s/g, '')).toBe('Ctrl+N');
  });

  it('waits past a modifier alone, ends on Escape and stores the next binding', async () => {
    await fireEvent.click(bindingButton('save'));
    await press({ code: 'ShiftLeft', key: 'Shift', shiftKey: true });
    expect(bindingButton('save').textContent).toContain('Press keys…');
    await press({ code: 'Escape', key: 'Escape' });
    expect(bindingButton('save').textContent).not.toContain('Press keys…');
    expect(get(showInfo)).toBe(true);
    await fireEvent.click(bindingButton('save'));
    await press({ code: 'KeyJ', key: 'j', ctrlKey: true });
    expect(get(keybindings).save).toEqual({ mod: true, shift: false, alt: false, code: 'KeyJ' });
    // The listener is gone once capturing ended: a later key changes nothing.
    await press({ code: 'KeyK', key: 'k', ctrlKey: true });
    expect(get(keybindings).save?.code).toBe('KeyJ');
  });

  it('takes an action’s own binding again without a conflict', async () => {
    await fireEvent.click(bindingButton('save'));
    await press({ code: 'KeyS', key: 's', ctrlKey: true });
    expect(bindingButton('save').textContent).not.toContain('Already in use');
    expect(get(keybindings).save?.code).toBe('KeyS');
  });

  it('restores the default on a right-click even when another action holds it', async () => {
    keybindings.update((t) => ({
      ...t,
      'new-note': { code: 'F2' },
      save: { mod: true, code: 'KeyN' },
    }));
    await tick();
    await fireEvent.contextMenu(bindingButton('new-note'));
    expect(get(keybindings)['new-note']).toEqual({ mod: true, code: 'KeyN' });
  });

  it('shows the version on About and closes on Escape back on Shortcuts', async () => {
    await fireEvent.click(screen.getByRole('tab', { name: 'About' }));
    expect(await screen.findByText('v1.2.3')).toBeTruthy();
    await fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(get(showInfo)).toBe(false);
    showInfo.set(true);
    await tick();
    expect(screen.getByRole('tab', { name: 'Shortcuts' }).getAttribute('aria-selected')).toBe(
      'true',
    );
  });
});
