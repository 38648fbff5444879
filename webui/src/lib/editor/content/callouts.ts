// What a callout is made of: the marker line `[!type]±title`, the type groups that pick icon
// and colour, the type menu and the default title.

export type CalloutGroup =
  | 'note'
  | 'abstract'
  | 'info'
  | 'todo'
  | 'tip'
  | 'success'
  | 'question'
  | 'warning'
  | 'failure'
  | 'danger'
  | 'bug'
  | 'example'
  | 'quote'
  | 'custom';

const GROUP_OF: Record<string, CalloutGroup> = {
  note: 'note',
  abstract: 'abstract',
  summary: 'abstract',
  tldr: 'abstract',
  info: 'info',
  todo: 'todo',
  tip: 'tip',
  hint: 'tip',
  important: 'tip',
  success: 'success',
  check: 'success',
  done: 'success',
  question: 'question',
  help: 'question',
  faq: 'question',
  warning: 'warning',
  caution: 'warning',
  attention: 'warning',
  failure: 'failure',
  fail: 'failure',
  missing: 'failure',
  danger: 'danger',
  error: 'danger',
  bug: 'bug',
  example: 'example',
  quote: 'quote',
  cite: 'quote',
};

/** The group of a type; unknown types are `custom`. */
export function calloutGroup(type: string): CalloutGroup {
  const key = type.trim().toLowerCase();
  return Object.hasOwn(GROUP_OF, key) ? GROUP_OF[key]! : 'custom';
}

/** The type menu, in its order: type and English label. */
export const CALLOUT_MENU: readonly { type: string; label: string }[] = [
  { type: 'note', label: 'Note' },
  { type: 'abstract', label: 'Abstract' },
  { type: 'info', label: 'Info' },
  { type: 'todo', label: 'Todo' },
  { type: 'tip', label: 'Tip' },
  { type: 'success', label: 'Success' },
  { type: 'question', label: 'Question' },
  { type: 'warning', label: 'Warning' },
  { type: 'failure', label: 'Failure' },
  { type: 'danger', label: 'Danger' },
  { type: 'bug', label: 'Bug' },
  { type: 'example', label: 'Example' },
  { type: 'quote', label: 'Quote' },
];

/** One parsed marker line. */
export interface CalloutMarker {
  type: string;
  foldable: boolean;
  folded: boolean;
  title: string;
}

const MARKER = /^\s*\[!([A-Za-z0-9_-]+)\]([+-]?)[ \t]*(.*)$/s;

/** Reads a marker line; null when the line is none. The type comes back lower-cased. */
export function parseCalloutMarker(line: string): CalloutMarker | null {
  const match = MARKER.exec(line);
  if (!match) return null;
  const sign = match[2];
  return {
    type: match[1]!.toLowerCase(),
    foldable: sign !== '',
    folded: sign === '-',
    title: (match[3] ?? '').trim(),
  };
}

/** The marker line the writer puts first. */
export function calloutMarkerLine(attrs: {
  type: string;
  title: string;
  foldable: boolean;
  folded: boolean;
}): string {
  const sign = attrs.foldable ? (attrs.folded ? '-' : '+') : '';
  const title = attrs.title.trim();
  return `[!${attrs.type}]${sign}${title ? ` ${title}` : ''}`;
}

/** The title shown while the title field is empty. */
export function defaultCalloutTitle(type: string): string {
  const base = type.trim() || 'note';
  return base.charAt(0).toUpperCase() + base.slice(1);
}

/** A custom type as typed in the menu's field: lower-cased, only letters, digits, `_`, `-`. */
export function normalizeCustomType(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9_-]/g, '');
}

const ICONS: Record<CalloutGroup, string> = {
  note: '<path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M13.5 6.5l4 4"/>',
  abstract:
    '<rect x="5" y="4" width="14" height="17" rx="2"/><rect x="9" y="2.5" width="6" height="3.5" rx="1"/><path d="M9 11h6M9 15h4"/>',
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v6M12 7.5v.01"/>',
  todo: '<circle cx="12" cy="12" r="9"/><path d="M8.5 12.5l2.5 2.5 4.5-5"/>',
  tip: '<path d="M12 3c1 3.5 5 5.5 5 10.5a5 5 0 0 1-10 0c0-2.2 1-3.7 2.2-4.7 0 2 .9 3.2 2 3.2 0-3-1.4-5.4.8-9z"/>',
  success: '<path d="M5 12.5l4.5 4.5L19 7"/>',
  question:
    '<circle cx="12" cy="12" r="9"/><path d="M9.6 9.4a2.5 2.5 0 1 1 3.6 2.3c-.7.3-1.2.9-1.2 1.6v.4M12 17v.01"/>',
  warning: '<path d="M12 3.5L2.5 20h19z"/><path d="M12 10v4.5M12 17.2v.01"/>',
  failure: '<circle cx="12" cy="12" r="9"/><path d="M9 9l6 6M15 9l-6 6"/>',
  danger: '<path d="M13 2.5L5 13.5h6l-1 8 8-11h-6z"/>',
  bug: '<rect x="8" y="7" width="8" height="13" rx="4"/><path d="M12 11v9M8 12H4.5M8 16H4.5M16 12h3.5M16 16h3.5M10 7.5L8.5 5M14 7.5L15.5 5"/>',
  example:
    '<path d="M9 6h11M9 12h11M9 18h11"/><path d="M4.5 6v.01M4.5 12v.01M4.5 18v.01" stroke-width="3"/>',
  quote:
    '<path d="M5 17.5c2.3 0 4-1.6 4-4.2V7H4.5v6.3H9M15 17.5c2.3 0 4-1.6 4-4.2V7h-4.5v6.3H19"/>',
  custom:
    '<path d="M3.5 12.5V4.5a1 1 0 0 1 1-1h8l8.5 8.5-9 9z"/><path d="M8 8v.01" stroke-width="3"/>',
};

/** A stroked 24 × 24 line icon, drawn in the current colour. */
export function iconSvg(inner: string, size: number): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${inner}</svg>`;
}

/** The icon of a group at the given size. */
export function calloutIcon(group: CalloutGroup, size: number): string {
  return iconSvg(ICONS[group], size);
}

export const CHEVRON_ICON = '<path d="M6 9l6 6 6-6"/>';
