// The vault menu through its screen: where it lives while open and while a switch runs.
import { fireEvent, render, screen } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import type { VaultConfig } from '$lib/records';
import VaultSwitcher from './VaultSwitcher.svelte';
import type { SwitchOutcome } from './vaultSwitchController';

const vaults = [
  { name: 'Work', path: '/work' },
  { name: 'Home', path: '/home' },
] as unknown as VaultConfig[];

describe('VaultSwitcher menu', () => {
  it('is a child of the document body while open, also while a switch runs', async () => {
    let finish!: (outcome: SwitchOutcome) => void;
    const onselect = () => new Promise<SwitchOutcome>((resolve) => (finish = resolve));
    const done = () => Promise.resolve<SwitchOutcome>('done');
    // A clipping ancestor such as the title bar must not hold the menu.
    const holder = document.createElement('div');
    holder.style.overflow = 'hidden';
    document.body.append(holder);
    const { unmount } = render(VaultSwitcher, {
      target: holder,
      props: {
        vaults,
        active: { path: '/work', bookmarkId: null },
        onselect,
        onadd: done,
        onmanage: done,
      },
    });
    await fireEvent.click(screen.getByRole('button', { name: /Switch vault/ }));
    const menu = await screen.findByRole('menu');
    expect(menu.parentElement).toBe(document.body);
    await fireEvent.click(screen.getByRole('menuitemradio', { name: /Home/ }));
    expect(await screen.findByText('Switching vault…')).toBeInTheDocument();
    expect(screen.getByRole('menu').parentElement).toBe(document.body);
    finish('blocked');
    unmount();
    expect(document.querySelector('.vault-menu')).toBeNull();
    holder.remove();
  });
});
