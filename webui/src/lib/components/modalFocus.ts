// Keyboard rules every modal layer shares: it takes the focus when it opens, keeps Tab inside,
// closes on Escape and hands the focus back to where it was when it closes.

export interface ModalFocusOptions {
  /** Called on Escape inside the layer. Absent: Escape is left alone. */
  onescape?: () => void;
  /** A selector inside the layer to focus first; else its first focusable element, else itself. */
  initial?: string;
  /** Where the focus goes back to when the element focused at opening is gone (a menu item). */
  returnTo?: () => HTMLElement | null | undefined;
}

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

export function focusableIn(node: HTMLElement): HTMLElement[] {
  return [...node.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) => !element.closest('[inert]') && element.getClientRects().length > 0,
  );
}

export function modalFocus(node: HTMLElement, options: ModalFocusOptions = {}) {
  let current = options;
  // WebKit does not focus a clicked button, so a layer opened from a menu often finds the body.
  const active = document.activeElement;
  const opener = active instanceof HTMLElement && active !== document.body ? active : null;
  if (!node.hasAttribute('tabindex')) node.tabIndex = -1;

  const first = (): HTMLElement =>
    (current.initial ? node.querySelector<HTMLElement>(current.initial) : null) ??
    focusableIn(node)[0] ??
    node;
  first().focus();

  function onKey(event: KeyboardEvent): void {
    if (event.key === 'Escape' && current.onescape) {
      if (event.isComposing) return;
      event.preventDefault();
      event.stopPropagation();
      current.onescape();
      return;
    }
    if (event.key !== 'Tab') return;
    const items = focusableIn(node);
    if (items.length === 0) {
      event.preventDefault();
      node.focus();
      return;
    }
    const at = items.indexOf(document.activeElement as HTMLElement);
    const last = items.length - 1;
    if (event.shiftKey && at <= 0) {
      event.preventDefault();
      items[last]!.focus();
    } else if (!event.shiftKey && (at === last || at === -1)) {
      event.preventDefault();
      items[0]!.focus();
    }
  }

  // A click on the page behind (or a script) may move the focus out; a modal takes it back.
  function onFocusIn(event: FocusEvent): void {
    const target = event.target;
    if (!(target instanceof Node) || node.contains(target)) return;
    if (target instanceof Element && target.closest('[aria-modal="true"]')) return;
    first().focus();
  }

  node.addEventListener('keydown', onKey);
  document.addEventListener('focusin', onFocusIn);
  return {
    update(next: ModalFocusOptions = {}) {
      current = next;
    },
    destroy() {
      node.removeEventListener('keydown', onKey);
      document.removeEventListener('focusin', onFocusIn);
      const active = document.activeElement;
      const lost = !active || active === document.body || node.contains(active);
      if (!lost) return;
      const target = opener?.isConnected ? opener : current.returnTo?.();
      target?.focus();
    },
  };
}
