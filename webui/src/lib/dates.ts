// Dates as the interface shows them: relative ages, full date and time, the note list's
// date groups, local date keys, clock times and the calendar conventions.
import type { NoteListItem } from '$lib/records';

/** The formatters of one locale. */
export interface DateFormats {
  short: Intl.DateTimeFormat;
  full: Intl.DateTimeFormat;
  month: Intl.DateTimeFormat;
  monthYear: Intl.DateTimeFormat;
  relative: Intl.RelativeTimeFormat;
}

const SHORT: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric' };
const FULL: Intl.DateTimeFormatOptions = {
  year: 'numeric',
  month: 'short',
  day: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
};
const MONTH: Intl.DateTimeFormatOptions = { month: 'long' };
const MONTH_YEAR: Intl.DateTimeFormatOptions = { month: 'long', year: 'numeric' };

const perLocale = new Map<string, DateFormats>();

/** The formatter set of a locale, made on first use and kept. */
export function dateFormatsFor(locale: string): DateFormats {
  let formats = perLocale.get(locale);
  if (formats === undefined) {
    formats = {
      short: new Intl.DateTimeFormat(locale, SHORT),
      full: new Intl.DateTimeFormat(locale, FULL),
      month: new Intl.DateTimeFormat(locale, MONTH),
      monthYear: new Intl.DateTimeFormat(locale, MONTH_YEAR),
      relative: new Intl.RelativeTimeFormat(locale, { numeric: 'auto', style: 'short' }),
    };
    perLocale.set(locale, formats);
  }
  return formats;
}

const defaults = {
  short: new Intl.DateTimeFormat(undefined, SHORT),
  full: new Intl.DateTimeFormat(undefined, FULL),
  month: new Intl.DateTimeFormat(undefined, MONTH),
  monthYear: new Intl.DateTimeFormat(undefined, MONTH_YEAR),
};

const INVALID = 'Invalid Date';
const DAY = 86_400_000;

function parse(text: string): Date | null {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

const pad = (value: number) => String(value).padStart(2, '0');

/** "YYYY-MM-DD" of the date in local time. */
export function localDateKey(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** The local clock time in the `time_format` setting ("12h", else 24-hour). */
export function formatClockTime(date: Date, timeFormat?: string | null): string {
  const hours = date.getHours();
  const minutes = pad(date.getMinutes());
  if (timeFormat === '12h')
    return `${hours % 12 === 0 ? 12 : hours % 12}:${minutes} ${hours < 12 ? 'AM' : 'PM'}`;
  return `${pad(hours)}:${minutes}`;
}

/** The age of a date text, such as five minutes ago; the short date after a week. */
export function formatRelativeTime(
  text: string,
  locale?: string,
  now: number = Date.now(),
): string {
  const date = parse(text);
  if (date === null) return INVALID;
  const s = Math.floor((now - date.getTime()) / 1000);
  const m = Math.floor(s / 60);
  const h = Math.floor(m / 60);
  const d = Math.floor(h / 24);
  if (locale) {
    const formats = dateFormatsFor(locale);
    if (s < 60) return formats.relative.format(0, 'second');
    if (m < 60) return formats.relative.format(-m, 'minute');
    if (h < 24) return formats.relative.format(-h, 'hour');
    if (d < 7) return formats.relative.format(-d, 'day');
    return formats.short.format(date);
  }
  if (s < 60) return 'just now';
  if (m < 60) return `${m}m ago`;
  if (h < 24) return `${h}h ago`;
  if (d < 7) return `${d}d ago`;
  return defaults.short.format(date);
}

/** The full date and time of a date text. */
export function formatFullDateTime(text: string, locale?: string): string {
  const date = parse(text);
  if (date === null) return INVALID;
  return (locale ? dateFormatsFor(locale).full : defaults.full).format(date);
}

function startOfDay(time: number): number {
  const date = new Date(time);
  date.setHours(0, 0, 0, 0);
  return date.getTime();
}

// The group of a local day's start; `date` is any time of that day.
function dayGroupLabel(day: number, date: Date, now: number, locale?: string): string {
  const today = startOfDay(now);
  if (day >= today) return 'Today';
  if (day >= today - DAY) return 'Yesterday';
  if (day >= today - 7 * DAY) return 'Previous 7 Days';
  if (day >= today - 30 * DAY) return 'Previous 30 Days';
  const formats = locale ? dateFormatsFor(locale) : defaults;
  if (date.getFullYear() === new Date(now).getFullYear()) return formats.month.format(date);
  return formats.monthYear.format(date);
}

/** The note list's date group of a date text, or its month heading. */
export function dateGroupLabel(text: string, now: number = Date.now(), locale?: string): string {
  const date = parse(text);
  if (date === null) return INVALID;
  return dayGroupLabel(startOfDay(date.getTime()), date, now, locale);
}

/** One row of a date-grouped note list. */
export type DateRow =
  | { kind: 'section'; key: string; label: string }
  | { kind: 'note'; key: string; note: NoteListItem; index: number };

/** The rows of a sorted list, with a section row before each change of label when grouping. */
export function dateSections(
  sorted: readonly NoteListItem[],
  field: 'created' | 'modified',
  grouped: boolean,
  now: number = Date.now(),
  locale?: string,
): DateRow[] {
  const rows: DateRow[] = [];
  let previous: string | null = null;
  let sections = 0;
  // Many notes share a day: its label is worked out, and formatted, once per call.
  const perDay = new Map<number, string>();
  const labelOf = (text: string): string => {
    const date = parse(text);
    if (date === null) return INVALID;
    const day = startOfDay(date.getTime());
    let label = perDay.get(day);
    if (label === undefined) {
      label = dayGroupLabel(day, date, now, locale);
      perDay.set(day, label);
    }
    return label;
  };
  sorted.forEach((note, index) => {
    if (grouped) {
      const label = note.meta.pinned ? 'Pinned' : labelOf(note.meta[field]);
      if (label !== previous) {
        rows.push({ kind: 'section', key: `section:${sections}:${label}`, label });
        sections += 1;
        previous = label;
      }
    }
    rows.push({ kind: 'note', key: `note:${note.path}`, note, index });
  });
  return rows;
}

/** First day of the week: 0 for Sunday when the setting says so, else 1 for Monday. */
export function weekStartDay(weekStart: string | null | undefined): 0 | 1 {
  return weekStart === 'sunday' ? 0 : 1;
}

/** Short weekday names in the locale, starting with the first day of the week. */
export function weekdayHeadings(locale: string, firstDay: 0 | 1): string[] {
  const format = new Intl.DateTimeFormat(locale, { weekday: 'short' });
  const names = Array.from({ length: 7 }, (_, i) => format.format(new Date(2024, 0, 7 + i)));
  return [...names.slice(firstDay), ...names.slice(0, firstDay)];
}

/** Long month names in the locale. */
export function monthNames(locale: string): string[] {
  const format = new Intl.DateTimeFormat(locale, { month: 'long' });
  return Array.from({ length: 12 }, (_, i) => format.format(new Date(2024, i, 1)));
}

/** A month grid: leading empty cells, then one date key per day. */
export function monthGrid(year: number, month: number, firstDay: 0 | 1): Array<string | null> {
  const first = new Date(year, month, 1);
  const blanks = (first.getDay() - firstDay + 7) % 7;
  const days = new Date(year, month + 1, 0).getDate();
  const cells: Array<string | null> = Array.from({ length: blanks }, () => null);
  for (let day = 1; day <= days; day++) cells.push(localDateKey(new Date(year, month, day)));
  return cells;
}
