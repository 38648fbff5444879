// The sixteen rebindable shortcuts, matched on physical key codes so they stay on the same
// keys whatever the keyboard layout, and kept in local storage for every window.
import { writable } from 'svelte/store';
import { isMac } from '$lib/platform';

/** A shortcut: modifier flags (missing means false) and the physical key code. */
export interface Binding {
  mod?: boolean;
  shift?: boolean;
  alt?: boolean;
  code: string;
}

/** One rebindable action. */
export interface ShortcutAction {
  id: string;
  label: string;
  group: 'General' | 'Interface' | 'Navigation';
}

/** The actions in table order (also the order of matching). */
export const SHORTCUT_ACTIONS: readonly ShortcutAction[] = [
  { id: 'new-note', label: 'New note', group: 'General' },
  { id: 'save', label: 'Save', group: 'General' },
  { id: 'quick-open', label: 'Quick open', group: 'General' },
  { id: 'find-in-note', label: 'Find in note', group: 'General' },
  { id: 'replace-in-note', label: 'Replace in note', group: 'General' },
  { id: 'search-vault', label: 'Search vault', group: 'General' },
  { id: 'open-new-window', label: 'Open note in new window', group: 'General' },
  { id: 'toggle-sidebar', label: 'Toggle sidebar', group: 'Interface' },
  { id: 'toggle-notelist', label: 'Toggle notes list', group: 'Interface' },
  { id: 'toggle-theme', label: 'Toggle dark / light theme', group: 'Interface' },
  { id: 'toggle-focus', label: 'Toggle focus mode', group: 'Interface' },
  { id: 'toggle-readonly', label: 'Toggle read-only', group: 'Interface' },
  { id: 'toggle-source', label: 'Toggle source / WYSIWYG', group: 'Interface' },
  { id: 'fullscreen', label: 'Toggle fullscreen', group: 'Interface' },
  { id: 'nav-back', label: 'Go back', group: 'Navigation' },
  { id: 'nav-forward', label: 'Go forward', group: 'Navigation' },
];

/** The whole table: one binding per action id, in table order. */
export type BindingTable = Record<string, Binding>;

/** The default bindings of a platform. */
export function defaultBindings(mac: boolean): BindingTable {
  return {
    'new-note': { mod: true, code: 'KeyN' },
    save: { mod: true, code: 'KeyS' },
    'quick-open': { mod: true, code: 'KeyP' },
    'find-in-note': { mod: true, code: 'KeyF' },
    'replace-in-note': mac ? { mod: true, alt: true, code: 'KeyF' } : { mod: true, code: 'KeyH' },
    'search-vault': { mod: true, shift: true, code: 'KeyF' },
    'open-new-window': { mod: true, shift: true, code: 'KeyW' },
    'toggle-sidebar': { mod: true, code: 'Backslash' },
    'toggle-notelist': { mod: true, shift: true, code: 'Backslash' },
    'toggle-theme': { mod: true, shift: true, code: 'KeyN' },
    'toggle-focus': { mod: true, shift: true, code: 'KeyE' },
    'toggle-readonly': { mod: true, shift: true, code: 'KeyR' },
    'toggle-source': { mod: true, shift: true, code: 'KeyM' },
    fullscreen: { code: 'F11' },
    'nav-back': { alt: true, code: 'ArrowLeft' },
    'nav-forward': { alt: true, code: 'ArrowRight' },
  };
}

/** The local storage key of the table. */
export const KEYBINDINGS_STORAGE_KEY = 'orvelle-keybindings';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function isEmpty(entry: unknown): boolean {
  if (entry === null || entry === undefined || entry === '') return true;
  return typeof entry === 'object' && Object.keys(entry).length === 0;
}

/** The defaults overlaid with the stored table; entries of unknown ids are dropped. */
export function loadKeybindings(
  mac: boolean = isMac,
  store: Storage | null = storage(),
): BindingTable {
  const table = defaultBindings(mac);
  try {
    const text = store?.getItem(KEYBINDINGS_STORAGE_KEY);
    if (!text) return table;
    const stored: unknown = JSON.parse(text);
    if (typeof stored !== 'object' || stored === null) return table;
    for (const id of Object.keys(table)) {
      const entry = (stored as Record<string, unknown>)[id];
      // Taken unchanged; an entry that is not a binding then simply matches nothing.
      if (!isEmpty(entry)) table[id] = entry as Binding;
    }
  } catch {
    return defaultBindings(mac);
  }
  return table;
}

/** This window's shortcut table. */
export const keybindings = writable<BindingTable>(loadKeybindings());

keybindings.subscribe((table) => {
  try {
    storage()?.setItem(KEYBINDINGS_STORAGE_KEY, JSON.stringify(table));
  } catch {
    // A full or missing storage only loses the rebinding for later windows.
  }
});

/** Replaces one action's binding. */
export function setKeybinding(id: string, binding: Binding): void {
  keybindings.update((table) => ({ ...table, [id]: binding }));
}

/** Puts an action's default back. */
export function resetKeybinding(id: string, mac: boolean = isMac): void {
  const fallback = defaultBindings(mac)[id];
  if (fallback) setKeybinding(id, fallback);
}

/** The parts of a key event that bindings look at. */
export type KeyLike = Pick<KeyboardEvent, 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey' | 'code'>;

/** Whether the event presses exactly this binding. */
export function matchesBinding(event: KeyLike, binding: Binding | null | undefined): boolean {
  if (!binding || typeof binding !== 'object') return false;
  return (
    (event.ctrlKey || event.metaKey) === (binding.mod === true) &&
    event.shiftKey === (binding.shift === true) &&
    event.altKey === (binding.alt === true) &&
    event.code === binding.code
  );
}

/** The first action in table order whose binding the event presses. */
export function findShortcut(event: KeyLike, table: BindingTable): string | undefined {
  return Object.keys(table).find((id) => matchesBinding(event, table[id]));
}

const MODIFIER_CODES = new Set([
  'ControlLeft',
  'ControlRight',
  'MetaLeft',
  'MetaRight',
  'ShiftLeft',
  'ShiftRight',
  'AltLeft',
  'AltRight',
]);

/** A binding from a key event; nothing for a modifier alone. */
export function captureBinding(event: KeyLike): Binding | undefined {
  if (!event.code || MODIFIER_CODES.has(event.code)) return undefined;
  return {
    mod: event.ctrlKey || event.metaKey,
    shift: event.shiftKey,
    alt: event.altKey,
    code: event.code,
  };
}

/** Whether two bindings press the same keys. */
export function sameBinding(a: Binding | null | undefined, b: Binding | null | undefined): boolean {
  if (!a || !b) return false;
  return (
    (a.mod === true) === (b.mod === true) &&
    (a.shift === true) === (b.shift === true) &&
    (a.alt === true) === (b.alt === true) &&
    a.code === b.code
  );
}

const KEY_NAMES: Record<string, string> = {
  Backslash: '\\',
  BracketLeft: '[',
  BracketRight: ']',
  Comma: ',',
  Period: '.',
  Slash: '/',
  Semicolon: ';',
  Quote: "'",
  Backquote: '`',
  Minus: '-',
  Equal: '=',
  Space: 'Space',
  Enter: 'Enter',
  Tab: 'Tab',
  ArrowLeft: '←',
  ArrowRight: '→',
  ArrowUp: '↑',
  ArrowDown: '↓',
};

function keyName(code: string): string {
  for (const prefix of ['Key', 'Digit', 'Numpad']) {
    if (code.startsWith(prefix) && code.length > prefix.length) return code.slice(prefix.length);
  }
  return KEY_NAMES[code] ?? code;
}

/** The keys of a binding as shown, one text per key (joined by "+" in tooltips). */
export function bindingLabel(binding: Binding, mac: boolean = isMac): string[] {
  const parts: string[] = [];
  if (binding.mod) parts.push(mac ? '⌘' : 'Ctrl');
  if (binding.alt) parts.push(mac ? '⌥' : 'Alt');
  if (binding.shift) parts.push(mac ? '⇧' : 'Shift');
  parts.push(keyName(binding.code));
  return parts;
}
