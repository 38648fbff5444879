// The `/` menu's commands: labels, aliases and what each one does, plus the text rules that
// open the menu and filter it. The actions that need a dialog hand over to the pane.

/** What running a slash command asks of the editor or the pane. */
export type SlashAction =
  | { kind: 'heading'; level: 1 | 2 | 3 }
  | { kind: 'bulletList' }
  | { kind: 'orderedList' }
  | { kind: 'taskList' }
  | { kind: 'codeBlock' }
  | { kind: 'secret' }
  | { kind: 'blockquote' }
  | { kind: 'details' }
  | { kind: 'callout' }
  | { kind: 'table' }
  | { kind: 'imageGrid' }
  | { kind: 'horizontalRule' }
  | { kind: 'pageBreak' }
  | { kind: 'mathBlock' }
  | { kind: 'mathInline' }
  | { kind: 'date' }
  | { kind: 'time' }
  | { kind: 'dateTime' }
  | { kind: 'color' };

/** One entry of the slash menu. */
export interface SlashCommand {
  label: string;
  aliases: readonly string[];
  action: SlashAction;
}

// The math renderer's own name is an alias too, so typing it finds the math block.
const MATH_RENDERER = 'katex';

export const SLASH_COMMANDS: readonly SlashCommand[] = [
  {
    label: 'Heading 1',
    aliases: ['h1', 'heading1', 'title'],
    action: { kind: 'heading', level: 1 },
  },
  {
    label: 'Heading 2',
    aliases: ['h2', 'heading2', 'subtitle'],
    action: { kind: 'heading', level: 2 },
  },
  { label: 'Heading 3', aliases: ['h3', 'heading3'], action: { kind: 'heading', level: 3 } },
  {
    label: 'Bullet List',
    aliases: ['ul', 'unordered', 'bullets', 'list'],
    action: { kind: 'bulletList' },
  },
  { label: 'Numbered List', aliases: ['ol', 'ordered', 'number'], action: { kind: 'orderedList' } },
  {
    label: 'Task List',
    aliases: ['checklist', 'checkbox', 'todo', 'check'],
    action: { kind: 'taskList' },
  },
  {
    label: 'Code Block',
    aliases: ['code', 'codeblock', 'pre', 'snippet'],
    action: { kind: 'codeBlock' },
  },
  {
    label: 'Secret',
    aliases: ['secret', 'encrypt', 'password', 'private'],
    action: { kind: 'secret' },
  },
  {
    label: 'Blockquote',
    aliases: ['quote', 'blockquote', 'citation'],
    action: { kind: 'blockquote' },
  },
  {
    label: 'Collapsible Section',
    aliases: ['details', 'accordion', 'collapse', 'toggle', 'summary'],
    action: { kind: 'details' },
  },
  {
    label: 'Callout',
    aliases: [
      'callout',
      'admonition',
      'note',
      'info',
      'tip',
      'warning',
      'caution',
      'danger',
      'success',
      'question',
      'quote',
      'aside',
      'box',
    ],
    action: { kind: 'callout' },
  },
  { label: 'Table', aliases: ['table', 'grid'], action: { kind: 'table' } },
  {
    label: 'Image Grid',
    aliases: ['imagegrid', 'image-grid', 'imggrid', 'gallery', 'masonry', 'images', 'side-by-side'],
    action: { kind: 'imageGrid' },
  },
  {
    label: 'Horizontal Rule',
    aliases: ['hr', 'divider', 'line', 'separator', 'rule'],
    action: { kind: 'horizontalRule' },
  },
  {
    label: 'Page Break',
    aliases: ['pagebreak', 'page', 'break', 'newpage', 'print'],
    action: { kind: 'pageBreak' },
  },
  {
    label: 'Math Block',
    aliases: ['math', 'latex', 'equation', 'formula', 'tex', MATH_RENDERER],
    action: { kind: 'mathBlock' },
  },
  {
    label: 'Math Inline',
    aliases: ['mathinline', 'inline-math', 'imath', 'inlinemath'],
    action: { kind: 'mathInline' },
  },
  { label: 'Date', aliases: ['date', 'today', 'day'], action: { kind: 'date' } },
  { label: 'Time', aliases: ['time', 'clock'], action: { kind: 'time' } },
  {
    label: 'Date & Time',
    aliases: ['datetime', 'now', 'timestamp', 'stamp'],
    action: { kind: 'dateTime' },
  },
  {
    label: 'Color',
    aliases: ['color', 'colour', 'hex', 'rgb', 'swatch', 'palette'],
    action: { kind: 'color' },
  },
];

/** The commands a query keeps: translated label, English label or an alias contains it. */
export function filterSlashCommands(
  query: string,
  translate: (english: string) => string = (text) => text,
): SlashCommand[] {
  const q = query.toLowerCase();
  return SLASH_COMMANDS.filter(
    (command) =>
      translate(command.label).toLowerCase().includes(q) ||
      command.label.toLowerCase().includes(q) ||
      command.aliases.some((alias) => alias.includes(q)),
  );
}

/**
 * The query when the text before the caret ends with `/` and non-space characters, the `/`
 * standing at the start or after whitespace; null otherwise.
 */
export function slashQuery(textBefore: string): string | null {
  const match = /(?:^|\s)\/(\S*)$/.exec(textBefore);
  return match ? match[1]! : null;
}

const two = (n: number) => String(n).padStart(2, '0');

/** Today's local date as YYYY-MM-DD. */
export function localDate(now: Date): string {
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
}

/** The local time: `H:MM AM`/`PM` for the 12-hour setting, else `HH:MM`. */
export function localTime(now: Date, timeFormat: string | null | undefined): string {
  const hours = now.getHours();
  const minutes = two(now.getMinutes());
  if (timeFormat === '12h') {
    const hour = hours % 12 === 0 ? 12 : hours % 12;
    return `${hour}:${minutes} ${hours < 12 ? 'AM' : 'PM'}`;
  }
  return `${two(hours)}:${minutes}`;
}

/** The colour popup's swatches. */
export const COLOR_SWATCHES: readonly string[] = [
  '#ef4444',
  '#f97316',
  '#eab308',
  '#22c55e',
  '#06b6d4',
  '#3b82f6',
  '#6366f1',
  '#a855f7',
  '#ec4899',
  '#64748b',
  '#000000',
  '#ffffff',
];

/** The picker's first value: a typed `#rrggbb` colour, else the default blue. */
export function initialPickerColor(typed: string): string {
  return /^#[0-9a-f]{6}$/i.test(typed.trim()) ? typed.trim() : '#4b6abf';
}

/** Table-size picker: columns 1 to 10, rows 1 to 8, the other dimension at least 1. */
export interface TableSize {
  rows: number;
  cols: number;
}

export function stepTableSize(size: TableSize, key: string): TableSize | null {
  const clampCols = (n: number) => Math.min(10, Math.max(1, n));
  const clampRows = (n: number) => Math.min(8, Math.max(1, n));
  switch (key) {
    case 'ArrowRight':
      return { rows: Math.max(1, size.rows), cols: clampCols(size.cols + 1) };
    case 'ArrowLeft':
      return { rows: Math.max(1, size.rows), cols: clampCols(size.cols - 1) };
    case 'ArrowDown':
      return { rows: clampRows(size.rows + 1), cols: Math.max(1, size.cols) };
    case 'ArrowUp':
      return { rows: clampRows(size.rows - 1), cols: Math.max(1, size.cols) };
    default:
      return null;
  }
}
