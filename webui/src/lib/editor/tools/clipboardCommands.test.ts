import { afterEach, describe, expect, test, vi } from 'vitest';
import { RichEditor } from '../pane/richEditor';
import {
  copySelection,
  firstUri,
  pastedFileName,
  readClipboard,
  type ClipboardAccess,
} from './clipboardCommands';

function item(parts: Record<string, string | Uint8Array<ArrayBuffer>>): ClipboardItem {
  return {
    types: Object.keys(parts),
    presentationStyle: 'unspecified',
    getType: (type: string) => Promise.resolve(new Blob([parts[type]!], { type })),
  } as unknown as ClipboardItem;
}

function access(overrides: Partial<ClipboardAccess> = {}) {
  const logged: string[] = [];
  const calls: string[] = [];
  const value: ClipboardAccess = {
    readWeb: () => Promise.resolve([]),
    readNative: () => Promise.resolve({ text: '', html: '' }),
    writeWeb: () => {
      calls.push('web');
      return Promise.resolve();
    },
    execCommand: () => {
      calls.push('command');
      return true;
    },
    writeNativeText: (text) => {
      calls.push(`native:${text}`);
      return Promise.resolve();
    },
    log: (message) => logged.push(message),
    ...overrides,
  };
  return { value, logged, calls };
}

describe('reading the clipboard', () => {
  test.each([
    ['image/png', 0, 'pasted-image.png'],
    ['image/jpeg', 1, 'pasted-image-2.jpg'],
    ['image/svg+xml', 2, 'pasted-image-3.svg'],
    ['application/pdf', 0, 'pasted-file.pdf'],
    ['image/', 0, 'pasted-image.bin'],
  ])('a %s file at %i is named %s', (type, index, name) => {
    expect(pastedFileName(type, index)).toBe(name);
  });

  test('the first address of a uri list, comments skipped', () => {
    expect(firstUri('# comment\r\n\r\nhttps://a.example/x\nhttps://b.example')).toBe(
      'https://a.example/x',
    );
    expect(firstUri('# only\n')).toBe('');
  });

  test('web text and files come first; files get their pasted names', async () => {
    const { value } = access({
      readWeb: () =>
        Promise.resolve([
          item({ 'text/plain': 'hello', 'image/png': Uint8Array.from([1, 2]) }),
          item({ 'image/jpeg': Uint8Array.from([3]) }),
        ]),
      readNative: () => Promise.reject(new Error('must not be asked')),
    });
    const contents = await readClipboard(value);
    expect(contents.text).toBe('hello');
    expect(contents.files.map((f) => f.name)).toEqual(['pasted-image.png', 'pasted-image-2.jpg']);
  });

  test('a refused web read falls back to the core, and a uri list gives the text', async () => {
    const refused = access({
      readWeb: () => Promise.reject(new Error('denied')),
      readNative: () => Promise.resolve({ text: '# Title', html: '' }),
    });
    expect((await readClipboard(refused.value)).text).toBe('# Title');
    expect(refused.logged).toEqual(['Web clipboard read failed, using the native clipboard:']);

    const uris = access({
      readWeb: () => Promise.resolve([item({ 'text/uri-list': '#c\nhttps://x.example' })]),
    });
    expect((await readClipboard(uris.value)).text).toBe('https://x.example');
  });

  test('web values win over the core when both have them', async () => {
    const { value } = access({
      readWeb: () => Promise.resolve([item({ 'text/plain': 'web' })]),
      readNative: () => Promise.resolve({ text: 'native', html: '<p>native</p>' }),
    });
    const contents = await readClipboard(value);
    expect(contents.text).toBe('web');
    expect(contents.html).toBe('<p>native</p>');
  });

  test('a failing core read leaves the contents empty', async () => {
    const { value, logged } = access({ readNative: () => Promise.reject(new Error('x')) });
    const contents = await readClipboard(value);
    expect(contents).toEqual({ text: '', html: '', others: [], files: [] });
    expect(logged).toEqual(['Native clipboard read failed:']);
  });
});

describe('copying the selection', () => {
  const made: RichEditor[] = [];
  afterEach(() => {
    for (const rich of made.splice(0)) rich.destroy();
    document.body.replaceChildren();
  });

  function selected(body: string) {
    const element = document.createElement('div');
    document.body.append(element);
    const rich = new RichEditor(
      element,
      { wikiLinks: false, editable: true },
      { onUserChange: vi.fn(), onLoaded: vi.fn() },
    );
    made.push(rich);
    rich.load(body, {}, (src) => src);
    rich.editor.commands.selectAll();
    return rich.editor.view;
  }

  test('the rich write is used first, with HTML and text', async () => {
    let written: [string, string] | null = null;
    const { value, calls } = access({
      writeWeb: (html, text) => {
        written = [html, text];
        return Promise.resolve();
      },
    });
    expect(await copySelection(selected('Some **bold** words'), value)).toBe(true);
    expect(written![0]).toContain('<strong>bold</strong>');
    expect(written![1]).toBe('Some bold words');
    expect(calls).toEqual([]);
  });

  test.each([
    ['the copy command', true, ['command'], true],
    ['plain text through the core', false, ['command', 'native:Some bold words'], true],
  ])('a failed rich write falls back to %s', async (_name, command, expected, result) => {
    const { value, calls, logged } = access({
      writeWeb: () => Promise.reject(new Error('denied')),
      execCommand: () => {
        calls.push('command');
        return command;
      },
    });
    expect(await copySelection(selected('Some **bold** words'), value)).toBe(result);
    expect(calls).toEqual(expected);
    expect(logged).toEqual(['Rich clipboard write failed, trying the copy command:']);
  });

  test('when every way fails the copy reports it', async () => {
    const { value, logged } = access({
      writeWeb: () => Promise.reject(new Error('denied')),
      execCommand: () => false,
      writeNativeText: () => Promise.reject(new Error('no clipboard')),
    });
    expect(await copySelection(selected('text'), value)).toBe(false);
    expect(logged).toEqual([
      'Rich clipboard write failed, trying the copy command:',
      'Failed to copy selection:',
    ]);
  });
});
