// The outline panel's open state beside the editor: opening keeps the focus to give back on
// closing, and the outline is rebuilt once a load, a mode switch or a relocation settled.
import { tick } from 'svelte';
import { OutlineController, type OutlineHost } from './outlineController';

export const OUTLINE_ID = 'editor-outline';

export class OutlinePanel {
  open = $state(false);
  readonly controller: OutlineController;
  private returnFocus: HTMLElement | null = null;

  constructor(
    host: OutlineHost,
    private readonly mobile: boolean,
  ) {
    this.controller = new OutlineController(host);
  }

  toggle(): void {
    if (this.open) this.close();
    else this.show();
  }

  show(): void {
    this.returnFocus =
      document.activeElement instanceof HTMLElement ? document.activeElement : null;
    this.open = true;
    this.controller.setOpen(true);
  }

  close(): void {
    this.open = false;
    this.controller.setOpen(false);
    const back = this.returnFocus;
    this.returnFocus = null;
    if (back?.isConnected) back.focus();
  }

  choose(index: number): void {
    if (this.mobile) {
      this.open = false;
      this.controller.setOpen(false);
    }
    this.controller.choose(index);
  }

  rebuild(): void {
    if (!this.open) return;
    void tick().then(() => {
      if (this.open) this.controller.build();
    });
  }
}
