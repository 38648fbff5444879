// The command palette's fixed commands and its filter, which matches the translated label and
// the English one, so an English word still finds its command in any language.

/** What a command does when it runs. */
export type PaletteAction =
  | { kind: 'search' }
  | { kind: 'view'; view: 'all' | 'quickaccess' | 'tasks' | 'daily' | 'trash' }
  | { kind: 'theme'; theme: string }
  | { kind: 'editor'; mode: 'rich' | 'live' | 'source' }
  | { kind: 'reindex' };

/** One palette entry: the English label is also the lookup text of its translation. */
export interface PaletteCommand {
  id: string;
  label: string;
  action: PaletteAction;
  /** Only "search" shows one: the modifier glyph and "+F". */
  shortcut?: boolean;
}

const theme = (id: string, label: string): PaletteCommand => ({
  id: `theme-${id}`,
  label,
  action: { kind: 'theme', theme: id },
});

export const PALETTE_COMMANDS: readonly PaletteCommand[] = [
  { id: 'search', label: 'Search Notes', action: { kind: 'search' }, shortcut: true },
  { id: 'open-all-notes', label: 'Open All Notes', action: { kind: 'view', view: 'all' } },
  {
    id: 'open-quick-access',
    label: 'Open Quick Access',
    action: { kind: 'view', view: 'quickaccess' },
  },
  { id: 'open-tasks', label: 'Open Tasks', action: { kind: 'view', view: 'tasks' } },
  { id: 'open-daily', label: 'Open Daily Notes', action: { kind: 'view', view: 'daily' } },
  {
    id: 'open-trash',
    label: 'Open Trash (restore deleted notes)',
    action: { kind: 'view', view: 'trash' },
  },
  theme('light', 'Switch to Light Theme'),
  theme('dark', 'Switch to Dark Theme'),
  theme('system', 'Use System Theme'),
  theme('solarized-light', 'Switch to Solarized Light Theme'),
  theme('solarized-dark', 'Switch to Solarized Dark Theme'),
  theme('catppuccin', 'Switch to Catppuccin Theme'),
  theme('nord', 'Switch to Nord Theme'),
  theme('tokyo-night', 'Switch to Tokyo Night Theme'),
  theme('github-light', 'Switch to GitHub Light Theme'),
  theme('github-dark', 'Switch to GitHub Dark Theme'),
  theme('dracula', 'Switch to Dracula Theme'),
  { id: 'editor-rich', label: 'Rich text', action: { kind: 'editor', mode: 'rich' } },
  { id: 'editor-live', label: 'Live preview', action: { kind: 'editor', mode: 'live' } },
  { id: 'editor-source', label: 'Markdown source', action: { kind: 'editor', mode: 'source' } },
  { id: 'reindex', label: 'Rebuild Search Index', action: { kind: 'reindex' } },
];

/**
 * The commands a query shows, in list order: a blank query shows them all; otherwise those
 * whose translated label (lower-cased for the locale) or English label contains the query.
 */
export function filterCommands(
  query: string,
  translate: (english: string) => string,
  locale: string,
  commands: readonly PaletteCommand[] = PALETTE_COMMANDS,
): PaletteCommand[] {
  if (query.trim() === '') return [...commands];
  const lower = (text: string) => {
    try {
      return text.toLocaleLowerCase(locale);
    } catch {
      return text.toLowerCase();
    }
  };
  const localQuery = lower(query);
  const englishQuery = query.toLowerCase();
  return commands.filter(
    (command) =>
      lower(translate(command.label)).includes(localQuery) ||
      command.label.toLowerCase().includes(englishQuery),
  );
}

/**
 * The selection after an arrow key, without wrap-around. On an empty list ArrowDown leaves no
 * row selected (-1), so typing back shows no highlight until an arrow or the pointer picks one.
 * A selection past the end of a shorter filtered list moves up to its last row at once.
 */
export function stepSelection(selected: number, step: 1 | -1, count: number): number {
  if (step > 0) return Math.min(selected + 1, count - 1);
  if (count > 0 && selected >= count) return count - 1;
  return Math.max(selected - 1, 0);
}
