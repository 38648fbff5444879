import { afterEach, describe, expect, test, vi } from 'vitest';
import { TextSelection } from '@tiptap/pm/state';
import { RichEditor } from '../pane/richEditor';
import { decryptSecret, encryptSecret, UNLOCK_FAILED } from './secretEnvelope';
import { secretBlockMarkdown } from '../model/secretBlock';

let editors: RichEditor[] = [];
afterEach(() => {
  for (const rich of editors) rich.destroy();
  editors = [];
  document.body.replaceChildren();
});

function open(body: string, editable = true) {
  const element = document.createElement('div');
  document.body.append(element);
  const events = { onUserChange: vi.fn(), onLoaded: vi.fn() };
  const rich = new RichEditor(element, { wikiLinks: false, editable }, events);
  rich.load(body, {}, (src) => src);
  editors.push(rich);
  return { rich, events, element };
}

const quick = {
  salt: new Uint8Array(16).fill(7),
  nonce: new Uint8Array(12).fill(9),
  iterations: 100000,
};

async function sealedNote(text: string, passphrase: string, title: string) {
  const payload = await encryptSecret(text, passphrase, title, quick);
  return { payload, body: `Before\n\n${secretBlockMarkdown(payload)}\nAfter\n` };
}

function type(field: HTMLInputElement | HTMLTextAreaElement, value: string) {
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

const until = async (check: () => boolean, ms = 20_000) => {
  await vi.waitFor(() => expect(check()).toBe(true), { timeout: ms, interval: 20 });
};

describe('the secret block view', () => {
  test('locked, a wrong passphrase shows the unlock message, the right one shows the text', async () => {
    const { body } = await sealedNote('wifi: hunter2', 'open sesame', 'Router');
    const { rich, element, events } = open(body);
    const block = element.querySelector<HTMLElement>('.secret-block')!;
    expect(block.querySelector('.secret-title')!.textContent).toBe('Router');
    expect(block.querySelector('.secret-badge')!.textContent).toBe('AES-GCM');
    const field = block.querySelector<HTMLInputElement>('.secret-passphrase')!;
    expect(field.type).toBe('password');
    expect(field.placeholder).toBe('Passphrase');
    expect(field.autocomplete).toBe('current-password');
    const button = block.querySelector<HTMLButtonElement>('.secret-unlock-btn')!;
    expect(button.textContent).toBe('Unlock');
    expect(element.textContent).not.toContain('hunter2');

    type(field, 'wrong');
    button.click();
    expect(button.disabled).toBe(true);
    await until(() => block.querySelector('.secret-error')!.textContent !== '');
    expect(block.querySelector('.secret-error')!.textContent).toBe(UNLOCK_FAILED);
    expect(button.disabled).toBe(false);

    type(field, 'open sesame');
    button.click();
    await until(() => block.querySelector('.secret-plaintext') !== null);
    expect(block.querySelector('.secret-plaintext')!.textContent).toBe('wifi: hunter2');
    expect(block.querySelector('.secret-copy')!.textContent).toBe('Copy');
    // Shown, never stored: the document and its Markdown are as loaded.
    expect(events.onUserChange).not.toHaveBeenCalled();
    expect(rich.markdown('')).toBe(body);
    expect(JSON.stringify(rich.editor.getJSON())).not.toContain('hunter2');

    block.querySelector<HTMLButtonElement>('.secret-lock-btn')!.click();
    expect(block.querySelector('.secret-plaintext')).toBeNull();
    expect(block.querySelector('.secret-passphrase')).not.toBeNull();
  }, 30_000);

  test('Copy puts the text on the clipboard and reads Copied for a moment', async () => {
    const { body } = await sealedNote('s3cret', 'pw', 'T');
    const { element } = open(body);
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const block = element.querySelector<HTMLElement>('.secret-block')!;
    type(block.querySelector<HTMLInputElement>('.secret-passphrase')!, 'pw');
    block.querySelector<HTMLButtonElement>('.secret-unlock-btn')!.click();
    await until(() => block.querySelector('.secret-copy') !== null);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const copy = block.querySelector<HTMLButtonElement>('.secret-copy')!;
      copy.click();
      await vi.advanceTimersByTimeAsync(0);
      expect(copy.textContent).toBe('Copied');
      expect(writeText).toHaveBeenCalledWith('s3cret');
      vi.advanceTimersByTime(1199);
      expect(copy.textContent).toBe('Copied');
      vi.advanceTimersByTime(1);
      expect(copy.textContent).toBe('Copy');
    } finally {
      vi.useRealTimers();
    }
  }, 30_000);

  test('an update of the node locks it again', async () => {
    const { body } = await sealedNote('x', 'pw', 'T');
    const { rich, element } = open(body);
    const block = () => element.querySelector<HTMLElement>('.secret-block')!;
    type(block().querySelector<HTMLInputElement>('.secret-passphrase')!, 'pw');
    block().querySelector<HTMLButtonElement>('.secret-unlock-btn')!.click();
    await until(() => block().querySelector('.secret-plaintext') !== null);
    // The payload changes under the open view (a new envelope from elsewhere).
    const other = await encryptSecret('y', 'pw', 'Renamed', quick);
    const { state, view } = rich.editor;
    let at = -1;
    state.doc.forEach((node, pos) => {
      if (node.type.name === 'secretBlock') at = pos;
    });
    view.dispatch(state.tr.setNodeMarkup(at, undefined, { payload: other }));
    expect(block().querySelector('.secret-title')!.textContent).toBe('Renamed');
    expect(block().querySelector('.secret-plaintext')).toBeNull();
  }, 30_000);

  test('an unlock that ends after the note was replaced shows nothing', async () => {
    const { body } = await sealedNote('late text', 'pw', 'T');
    const { rich, element } = open(body);
    const block = element.querySelector<HTMLElement>('.secret-block')!;
    type(block.querySelector<HTMLInputElement>('.secret-passphrase')!, 'pw');
    block.querySelector<HTMLButtonElement>('.secret-unlock-btn')!.click();
    rich.load('Other note\n', {}, (src) => src);
    await new Promise((r) => setTimeout(r, 1500));
    expect(element.textContent).not.toContain('late text');
  }, 30_000);
});

describe('the creation dialog', () => {
  function dialog() {
    const root = document.querySelector<HTMLElement>('.secret-dialog')!;
    return {
      root,
      title: root.querySelector<HTMLInputElement>('.secret-dialog-title')!,
      text: root.querySelector<HTMLTextAreaElement>('.secret-dialog-text')!,
      pass: root.querySelector<HTMLInputElement>('.secret-dialog-passphrase')!,
      confirm: root.querySelector<HTMLInputElement>('.secret-dialog-confirm')!,
      encrypt: root.querySelector<HTMLButtonElement>('.secret-dialog-encrypt')!,
      error: () => root.querySelector('.secret-dialog-error')?.textContent ?? '',
    };
  }

  async function openDialog(rich: RichEditor, from: number, to: number) {
    const { view, state } = rich.editor;
    view.dispatch(state.tr.setSelection(TextSelection.create(state.doc, from, to)));
    expect(rich.editor.commands.openSecretDialog()).toBe(true);
    await until(() => document.querySelector('.secret-dialog') !== null);
    return dialog();
  }

  test('opens on the selection and replaces exactly the selected text with the envelope', async () => {
    const { rich } = open('keep the pin 4711 here\n');
    // "pin 4711"
    const d = await openDialog(rich, 10, 18);
    expect(d.root.querySelector('h2')!.textContent).toBe('Insert Secret');
    expect(d.title.value).toBe('Encrypted secret');
    expect(document.activeElement).toBe(d.title);
    expect(d.text.value).toBe('pin 4711');
    expect(d.root.textContent).toContain('Stored as a portable orvelle-secret markdown block');
    expect(d.encrypt.disabled).toBe(true);
    type(d.title, ' PIN ');
    type(d.pass, 'pw');
    type(d.confirm, 'pw');
    await until(() => !d.encrypt.disabled);
    d.encrypt.click();
    await until(() => document.querySelector('.secret-dialog') === null);
    const written = rich.markdown('');
    expect(written).not.toContain('4711');
    expect(
      written.startsWith('keep the \n\n```orvelle-secret\n{\n  "v": 2,\n  "title": "PIN"'),
    ).toBe(true);
    expect(written.endsWith('```\n\n here\n')).toBe(true);
    const payload = /```orvelle-secret\n([\s\S]*?)\n```/.exec(written)![1]!;
    expect(await decryptSecret(payload, 'pw')).toBe('pin 4711');
  }, 30_000);

  test.each([
    ['', 'pw', 'pw', 'Secret text is required.'],
    ['t', '', 'x', 'Passphrase is required.'],
    ['t', 'pw', 'pW', 'Passphrases do not match.'],
  ])('text %j, passphrase %j, confirmation %j: %s', async (text, pass, confirm, message) => {
    const { rich } = open('x\n');
    const d = await openDialog(rich, 1, 1);
    type(d.text, text);
    type(d.pass, pass);
    type(d.confirm, confirm);
    // Ctrl+Enter runs the checks even while the button is disabled.
    d.pass.dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }),
    );
    await until(() => d.error() !== '');
    expect(d.error()).toBe(message);
    expect(rich.markdown('')).toBe('x\n');
  });

  test('Escape and the backdrop close it without a change', async () => {
    const { rich } = open('x\n');
    const d = await openDialog(rich, 1, 2);
    d.title.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await until(() => document.querySelector('.secret-dialog') === null);
    await openDialog(rich, 1, 2);
    document
      .querySelector('.secret-dialog-backdrop')!
      .dispatchEvent(new MouseEvent('click', { bubbles: true }));
    await until(() => document.querySelector('.secret-dialog') === null);
    expect(rich.markdown('')).toBe('x\n');
  });

  test('a note reloaded while encrypting drops the result', async () => {
    const { rich } = open('secret words\n');
    const d = await openDialog(rich, 1, 7);
    type(d.pass, 'pw');
    type(d.confirm, 'pw');
    await until(() => !d.encrypt.disabled);
    d.encrypt.click();
    await until(() => d.encrypt.textContent?.trim() === 'Encrypting...');
    rich.load('secret words\n', {}, (src) => src);
    await until(() => document.querySelector('.secret-dialog') === null);
    expect(rich.editor.state.doc.textContent).toBe('secret words');
    expect(rich.markdown('')).toBe('secret words\n');
  }, 30_000);

  test('a read-only note opens no dialog', () => {
    const { rich } = open('x\n', false);
    expect(rich.editor.commands.openSecretDialog()).toBe(false);
  });
});
