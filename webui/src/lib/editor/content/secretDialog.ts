// The secret creation dialog's work: it remembers the selection it was opened on, encrypts,
// and puts a secret block in place of that selection, unless the note was reloaded or
// replaced meanwhile.
import type { Editor } from '@tiptap/core';
import { Plugin, PluginKey, type EditorState } from '@tiptap/pm/state';
import { mount, unmount } from 'svelte';
import { translateEnglishText, translateNow, locale } from '$lib/i18n';
import { get } from 'svelte/store';
import { DEFAULT_SECRET_TITLE, encryptSecret } from './secretEnvelope';
import SecretDialog from './SecretDialog.svelte';

interface RangeState {
  /** A new object for every document load: a reload or another note gives a new one. */
  load: object;
  range: { from: number; to: number } | null;
}

const key = new PluginKey<RangeState>('secretDialogRange');

/** Keeps the dialog's range mapped through changes and tells loads apart. */
export const secretRangePlugin = (): Plugin<RangeState> =>
  new Plugin<RangeState>({
    key,
    state: {
      init: () => ({ load: {}, range: null }),
      apply(tr, value) {
        const set = tr.getMeta(key) as RangeState['range'] | undefined;
        if (set !== undefined) return { load: value.load, range: set };
        if (!value.range || !tr.docChanged) return value;
        const from = tr.mapping.map(value.range.from, 1);
        const to = Math.max(from, tr.mapping.map(value.range.to, -1));
        return { load: value.load, range: { from, to } };
      },
    },
  });

function rangeState(state: EditorState): RangeState | undefined {
  return key.getState(state);
}

/** The text the dialog starts with: the selected text, blocks separated by a blank line. */
export function selectedSecretText(state: EditorState): string {
  const { from, to } = state.selection;
  return from === to ? '' : state.doc.textBetween(from, to, '\n\n', ' ');
}

export type EncryptOutcome = { done: true } | { done: false; error: string | null };

/** One opened dialog's session with its editor. */
export class SecretSession {
  private working = false;
  private readonly load: object | undefined;
  /** The selected text when the dialog opened. */
  readonly initialText: string;

  constructor(private readonly editor: Editor) {
    const { from, to } = editor.state.selection;
    this.load = rangeState(editor.state)?.load;
    this.initialText = selectedSecretText(editor.state);
    editor.view.dispatch(editor.state.tr.setMeta(key, { from, to }).setMeta('addToHistory', false));
  }

  private stillCurrent(): boolean {
    if (this.editor.isDestroyed) return false;
    const state = rangeState(this.editor.state);
    return state !== undefined && state.load === this.load && state.range !== null;
  }

  /**
   * Checks the fields, encrypts and inserts. `error` is a message for the dialog; null with
   * `done: false` means nothing was done (not editable, already working, or the note changed).
   */
  async encrypt(
    title: string,
    text: string,
    passphrase: string,
    confirmation: string,
  ): Promise<EncryptOutcome> {
    if (this.working || !this.editor.isEditable) return { done: false, error: null };
    if (text === '') return { done: false, error: message('Secret text is required.') };
    if (passphrase === '') return { done: false, error: message('Passphrase is required.') };
    if (passphrase !== confirmation) {
      return { done: false, error: message('Passphrases do not match.') };
    }
    this.working = true;
    let envelope: string;
    try {
      envelope = await encryptSecret(text, passphrase, title || DEFAULT_SECRET_TITLE);
    } catch (error) {
      this.working = false;
      const text = error instanceof Error && error.message ? error.message : '';
      return { done: false, error: text ? message(text) : message('Could not encrypt secret.') };
    }
    this.working = false;
    if (!this.stillCurrent() || !this.editor.isEditable) return { done: true };
    const range = rangeState(this.editor.state)!.range!;
    const node = this.editor.schema.nodes.secretBlock!.create({ payload: envelope });
    const tr = this.editor.state.tr.replaceRangeWith(range.from, range.to, node);
    tr.setMeta(key, null);
    this.editor.view.dispatch(tr.scrollIntoView());
    return { done: true };
  }

  /** Forgets the range when the dialog closes without inserting. */
  dispose(): void {
    if (this.editor.isDestroyed || !rangeState(this.editor.state)?.range) return;
    this.editor.view.dispatch(
      this.editor.state.tr.setMeta(key, null).setMeta('addToHistory', false),
    );
  }
}

function message(text: string): string {
  return translateEnglishText(get(locale), text);
}

let openDialog: { component: ReturnType<typeof mount>; session: SecretSession } | null = null;

/** Opens the creation dialog for the editor's selection; one dialog at a time. */
export function openSecretDialog(editor: Editor): boolean {
  if (openDialog || !editor.isEditable) return false;
  const session = new SecretSession(editor);
  const close = () => {
    if (openDialog?.session !== session) return;
    const { component } = openDialog;
    openDialog = null;
    editor.off('destroy', close);
    session.dispose();
    void unmount(component);
    if (!editor.isDestroyed) editor.view.focus();
  };
  // The pane may drop its editor (another mode, a closed window) while the dialog is open.
  editor.on('destroy', close);
  const component = mount(SecretDialog, {
    target: document.body,
    props: {
      initialTitle: translateNow('ui.encrypted_secret'),
      initialText: session.initialText,
      encrypt: (title: string, text: string, passphrase: string, confirmation: string) =>
        session.encrypt(title, text, passphrase, confirmation),
      close,
    },
  });
  openDialog = { component, session };
  return true;
}
