import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import {
  KEYBINDINGS_STORAGE_KEY,
  SHORTCUT_ACTIONS,
  bindingLabel,
  captureBinding,
  defaultBindings,
  findShortcut,
  keybindings,
  loadKeybindings,
  matchesBinding,
  resetKeybinding,
  sameBinding,
  setKeybinding,
  type BindingTable,
  type KeyLike,
} from './keybindings';

function key(code: string, mods: Partial<Omit<KeyLike, 'code'>> = {}): KeyLike {
  return { code, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods };
}

function memoryStorage(initial: Record<string, string> = {}): Storage {
  const data = new Map(Object.entries(initial));
  return {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
    clear: () => data.clear(),
    key: () => null,
    get length() {
      return data.size;
    },
  };
}

const table = defaultBindings(false);

describe('matching', () => {
  it.each([
    [key('KeyN', { ctrlKey: true }), 'new-note'],
    [key('KeyN', { metaKey: true }), 'new-note'],
    [key('KeyN', { ctrlKey: true, shiftKey: true }), 'toggle-theme'],
    [key('KeyN', { ctrlKey: true, altKey: true }), undefined],
    [key('KeyN'), undefined],
    [key('KeyH', { ctrlKey: true }), 'replace-in-note'],
    [key('F11'), 'fullscreen'],
    [key('ArrowLeft', { altKey: true }), 'nav-back'],
    [key('Backslash', { ctrlKey: true, shiftKey: true }), 'toggle-notelist'],
  ])('%o -> %s', (event, expected) => {
    expect(findShortcut(event, table)).toBe(expected);
  });

  it('matches nothing without a binding or with a stored entry that is no binding', () => {
    expect(matchesBinding(key('KeyN', { ctrlKey: true }), null)).toBe(false);
    expect(matchesBinding(key('KeyN'), 'KeyN' as never)).toBe(false);
  });

  it('takes the earlier action when two hold the same binding', () => {
    const clash = { ...table, save: { mod: true, code: 'KeyN' } };
    expect(findShortcut(key('KeyN', { ctrlKey: true }), clash)).toBe('new-note');
  });

  it('uses Mod+Alt+F for replace on macOS', () => {
    expect(defaultBindings(true)['replace-in-note']).toEqual({
      mod: true,
      alt: true,
      code: 'KeyF',
    });
  });
});

describe('capturing', () => {
  it.each([
    [key('ShiftLeft', { shiftKey: true }), undefined],
    [key('ControlRight', { ctrlKey: true }), undefined],
    [key(''), undefined],
    [key('F5', { shiftKey: true }), { mod: false, shift: true, alt: false, code: 'F5' }],
    [key('KeyK', { metaKey: true }), { mod: true, shift: false, alt: false, code: 'KeyK' }],
  ])('%o -> %o', (event, expected) => {
    expect(captureBinding(event)).toEqual(expected);
  });

  it('compares bindings with missing flags as false', () => {
    expect(sameBinding({ code: 'F5', shift: true }, { code: 'F5', shift: true, mod: false })).toBe(
      true,
    );
    expect(sameBinding({ code: 'F5' }, { code: 'F5', alt: true })).toBe(false);
  });
});

describe('labels', () => {
  it.each([
    [{ mod: true, shift: true, code: 'Backslash' }, false, ['Ctrl', 'Shift', '\\']],
    [{ mod: true, shift: true, code: 'Backslash' }, true, ['⌘', '⇧', '\\']],
    [{ alt: true, code: 'ArrowLeft' }, false, ['Alt', '←']],
    [{ mod: true, alt: true, code: 'KeyF' }, true, ['⌘', '⌥', 'F']],
    [{ code: 'Digit5' }, false, ['5']],
    [{ code: 'NumpadAdd' }, false, ['Add']],
    [{ code: 'Backquote' }, false, ['`']],
    [{ code: 'Escape' }, false, ['Escape']],
  ])('%o on mac %s -> %o', (binding, mac, expected) => {
    expect(bindingLabel(binding, mac)).toEqual(expected);
  });
});

describe('persistence', () => {
  it('overlays the stored table and drops unknown ids', () => {
    const stored = {
      save: { mod: true, code: 'KeyK' },
      'no-such-action': { code: 'F1' },
      quit: {},
    };
    const loaded = loadKeybindings(
      false,
      memoryStorage({ [KEYBINDINGS_STORAGE_KEY]: JSON.stringify(stored) }),
    );
    expect(loaded.save).toEqual({ mod: true, code: 'KeyK' });
    expect(loaded['replace-in-note']).toEqual({ mod: true, code: 'KeyH' });
    expect(Object.keys(loaded)).toEqual(SHORTCUT_ACTIONS.map((a) => a.id));
  });

  it.each(['{not json', 'null', '42'])('falls back to the defaults for %s', (text) => {
    expect(loadKeybindings(false, memoryStorage({ [KEYBINDINGS_STORAGE_KEY]: text }))).toEqual(
      table,
    );
  });

  it('an empty stored entry keeps the default', () => {
    const text = JSON.stringify({ save: {} });
    expect(loadKeybindings(false, memoryStorage({ [KEYBINDINGS_STORAGE_KEY]: text })).save).toEqual(
      table.save,
    );
  });

  it('writes the whole table, the first value included, and every change', () => {
    const written = JSON.parse(localStorage.getItem(KEYBINDINGS_STORAGE_KEY) ?? '{}') as object;
    expect(Object.keys(written)).toHaveLength(16);
    setKeybinding('save', { mod: true, code: 'KeyN' });
    const saved = JSON.parse(localStorage.getItem(KEYBINDINGS_STORAGE_KEY)!) as BindingTable;
    expect(saved.save).toEqual({
      mod: true,
      code: 'KeyN',
    });
    resetKeybinding('save', false);
    expect(get(keybindings).save).toEqual(table.save);
  });
});
