// The secret block as shown: locked with a passphrase form, or unlocked for display only.
// The plaintext lives in this view and nowhere else; it never enters the document.
import type { Node as PMNode } from '@tiptap/pm/model';
import type { NodeView } from '@tiptap/pm/view';
import { get } from 'svelte/store';
import * as commands from '$lib/commands';
import { locale, translateEnglishText, translateNow } from '$lib/i18n';
import { SecretBlock } from '../model/secretBlock';
import { iconSvg } from './callouts';
import { openSecretDialog, secretRangePlugin } from './secretDialog';
import { decryptSecret, secretTitle } from './secretEnvelope';
import './secrets.css';

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    secretBlockDialog: {
      /** Opens the dialog that encrypts the selection into a secret block. */
      openSecretDialog: () => ReturnType;
    };
  }
}

export const LOCK_ICON =
  '<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>';
const COPIED_MS = 1200;

function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className: string,
  text?: string,
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

class SecretBlockView implements NodeView {
  readonly dom: HTMLElement;
  private destroyed = false;
  /** Counts renders, so a late unlock of an older render is dropped. */
  private generation = 0;
  private copiedTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private node: PMNode) {
    this.dom = el('div', 'secret-block');
    this.dom.contentEditable = 'false';
    this.dom.setAttribute('data-secret-block', '');
    this.showLocked();
  }

  private payload(): string {
    return String(this.node.attrs.payload ?? '');
  }

  private header(locked: boolean): HTMLElement {
    const header = el('div', 'secret-header');
    if (locked) {
      const icon = el('span', 'secret-lock');
      icon.innerHTML = iconSvg(LOCK_ICON, 16);
      header.append(icon);
    }
    header.append(el('span', 'secret-title', secretTitle(this.payload())));
    return header;
  }

  private showLocked(): void {
    this.generation++;
    this.clearCopied();
    this.dom.classList.remove('is-unlocked');
    this.dom.classList.add('is-locked');
    const header = this.header(true);
    header.append(el('span', 'secret-badge', translateNow('ui.aes_gcm')));
    const form = el('form', 'secret-unlock');
    const field = el('input', 'secret-passphrase');
    field.type = 'password';
    field.placeholder = translateNow('ui.passphrase');
    field.autocomplete = 'current-password';
    field.setAttribute('aria-label', translateNow('ui.passphrase'));
    const button = el('button', 'secret-unlock-btn', translateNow('ui.unlock'));
    button.type = 'submit';
    form.append(field, button);
    const error = el('div', 'secret-error');
    error.setAttribute('role', 'alert');
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      void this.unlock(field, button, error);
    });
    this.dom.replaceChildren(header, form, error);
  }

  private async unlock(
    field: HTMLInputElement,
    button: HTMLButtonElement,
    error: HTMLElement,
  ): Promise<void> {
    if (button.disabled) return;
    const generation = this.generation;
    error.textContent = '';
    button.disabled = true;
    try {
      const plain = await decryptSecret(this.payload(), field.value);
      if (this.destroyed || generation !== this.generation) return;
      this.showUnlocked(plain);
    } catch (failure) {
      if (this.destroyed || generation !== this.generation) return;
      const text = failure instanceof Error && failure.message ? failure.message : '';
      error.textContent = translateEnglishText(get(locale), text || 'Unable to unlock secret.');
      button.disabled = false;
      field.focus();
    }
  }

  private showUnlocked(plain: string): void {
    this.generation++;
    this.dom.classList.remove('is-locked');
    this.dom.classList.add('is-unlocked');
    const header = this.header(false);
    const actions = el('span', 'secret-actions');
    const copy = el('button', 'secret-copy', translateNow('ui.copy'));
    copy.type = 'button';
    copy.addEventListener('click', () => void this.copy(plain, copy));
    const lock = el('button', 'secret-lock-btn', translateNow('ui.lock'));
    lock.type = 'button';
    lock.addEventListener('click', () => this.showLocked());
    actions.append(copy, lock);
    header.append(actions);
    this.dom.replaceChildren(header, el('pre', 'secret-plaintext', plain));
  }

  private async copy(plain: string, button: HTMLButtonElement): Promise<void> {
    try {
      await navigator.clipboard.writeText(plain);
    } catch (webError) {
      try {
        await commands.copyTextToClipboard(plain);
      } catch (nativeError) {
        console.error('Failed to copy secret:', webError, nativeError);
        return;
      }
    }
    if (this.destroyed || !button.isConnected) return;
    this.clearCopied();
    button.textContent = translateNow('ui.copied');
    this.copiedTimer = setTimeout(() => {
      this.copiedTimer = null;
      button.textContent = translateNow('ui.copy');
    }, COPIED_MS);
  }

  private clearCopied(): void {
    if (this.copiedTimer) clearTimeout(this.copiedTimer);
    this.copiedTimer = null;
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    // Any re-render locks again: the plaintext is never kept across document updates.
    this.showLocked();
    return true;
  }

  stopEvent(event: Event): boolean {
    const target = event.target as HTMLElement | null;
    // The form, the buttons and the shown text are the view's own; a press elsewhere on the
    // box still selects the block.
    return !!target?.closest('form, button, input, pre');
  }

  ignoreMutation(): boolean {
    return true;
  }

  selectNode(): void {
    this.dom.classList.add('ProseMirror-selectednode');
  }

  deselectNode(): void {
    this.dom.classList.remove('ProseMirror-selectednode');
  }

  destroy(): void {
    this.destroyed = true;
    this.clearCopied();
  }
}

/** The secret block with its locked and unlocked view and the creation dialog. */
export const SecretBlockWithView = SecretBlock.extend({
  addNodeView() {
    return ({ node }) => new SecretBlockView(node);
  },
  addCommands() {
    return {
      openSecretDialog:
        () =>
        ({ editor, dispatch }) => {
          // Opening dispatches a change of its own, so it waits until this command is done.
          if (dispatch) queueMicrotask(() => openSecretDialog(editor));
          return editor.isEditable;
        },
    };
  },
  addProseMirrorPlugins() {
    return [secretRangePlugin()];
  },
});
