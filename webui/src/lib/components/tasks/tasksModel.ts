// What the tasks view shows: the filters, the three sorts, the badge states and the rows kept
// current by full loads and per-note refreshes whose late answers must never win.
import type { PackedNoteTasks, TaskItem, TaskScreen } from '$lib/records';

/** The due filter of the toolbar; not kept between sessions. */
export type DueFilter = 'all' | 'today' | 'overdue';

/** Filters read from the stores and the toolbar. */
export interface TaskFilters {
  hideCompleted: boolean;
  onlyFlagged: boolean;
  text: string;
  due: DueFilter;
  today: string;
}

/**
 * The tasks of a packed answer, in its order. The tasks of one note share its path and title,
 * and each text is a slice of its raw line where it is one.
 */
export function unpackTasks(packed: readonly PackedNoteTasks[]): TaskItem[] {
  const out: TaskItem[] = [];
  for (const note of packed) {
    const notePath = note[0] as string;
    const noteTitle = note[1] as string;
    for (let at = 2; at + 7 <= note.length; at += 7) {
      const raw = note[at + 2] as string;
      const start = note[at + 3];
      // Keys in the order of a parsed item, so both kinds of rows have one shape.
      out.push({
        note_path: notePath,
        note_title: noteTitle,
        line: note[at] as number,
        raw_line: raw,
        text:
          typeof start === 'number'
            ? raw.slice(start, start + (note[at + 4] as number))
            : (start as string),
        completed: note[at + 1] === 1,
        due: note[at + 5] as string | null,
        priority: note[at + 6] as string | null,
      });
    }
  }
  return out;
}

/** Identifies a row and its menus. */
export function taskKey(task: TaskItem): string {
  return `${task.note_path}:${task.line}:${task.raw_line}`;
}

/** Whether a task passes every filter. */
export function taskShown(task: TaskItem, filters: TaskFilters): boolean {
  if (filters.hideCompleted && task.completed) return false;
  if (filters.onlyFlagged && task.due === null && task.priority === null) return false;
  const needle = filters.text.trim().toLowerCase();
  if (
    needle &&
    !task.text.toLowerCase().includes(needle) &&
    !task.note_title.toLowerCase().includes(needle)
  ) {
    return false;
  }
  if (filters.due === 'today') return task.due === filters.today;
  if (filters.due === 'overdue')
    return !task.completed && task.due !== null && task.due < filters.today;
  return true;
}

const PRIORITY_RANK: Record<string, number> = { high: 0, med: 1, low: 2 };

/** high 0, med 1, low 2, none 3. */
export function priorityRank(priority: string | null): number {
  return priority === null ? 3 : (PRIORITY_RANK[priority] ?? 3);
}

const collators = new Map<string, Intl.Collator>();

/** One collator per locale for every sort: making one costs more than many comparisons. */
export function collatorFor(locale?: string): Intl.Collator {
  const code = locale ?? '';
  let collator = collators.get(code);
  if (collator === undefined) {
    collator = new Intl.Collator(locale);
    collators.set(code, collator);
  }
  return collator;
}

/** The list order: open first, then the chosen key, then the text. */
export function taskOrder(sort: string, locale?: string): (a: TaskItem, b: TaskItem) => number {
  const collator = collatorFor(locale);
  const byKey = (a: TaskItem, b: TaskItem): number => {
    if (sort === 'priority') return priorityRank(a.priority) - priorityRank(b.priority);
    if (sort === 'note') return collator.compare(a.note_title, b.note_title);
    const da = a.due ?? '9999-99-99';
    const db = b.due ?? '9999-99-99';
    return da < db ? -1 : da > db ? 1 : 0;
  };
  return (a, b) =>
    Number(a.completed) - Number(b.completed) || byKey(a, b) || collator.compare(a.text, b.text);
}

/** The tasks in list order. */
export function sortTasks(tasks: readonly TaskItem[], sort: string, locale?: string): TaskItem[] {
  return [...tasks].sort(taskOrder(sort, locale));
}

/** What a sorted selection of the rows is made of; `key` names `include` and `order`. */
export interface Selection {
  rows: readonly TaskItem[];
  /** The rows' revision and the one note whose rows it changed, when it changed only one. */
  revision: number;
  changedPath: string | null;
  key: string;
  include: (task: TaskItem) => boolean;
  order: (a: TaskItem, b: TaskItem) => number;
  /**
   * With a count, a selection of more rows than that is first put in order only that far (its
   * top, what a screen shows), the rest after it unsorted until `complete` sorts them.
   */
  topFirst?: number;
}

/**
 * The first `count` of `rows` in exactly the place a stable sort gives them, then the others in
 * no order: one comparison for most rows instead of a sort's many.
 */
export function topFirst(
  rows: readonly TaskItem[],
  order: (a: TaskItem, b: TaskItem) => number,
  count: number,
): TaskItem[] {
  const top: TaskItem[] = [];
  const rest: TaskItem[] = [];
  for (const task of rows) {
    if (top.length === count) {
      // Equal to the last of the top: a stable sort leaves it after, so it stays out.
      if (order(task, top[count - 1]!) >= 0) {
        rest.push(task);
        continue;
      }
      rest.push(top.pop()!);
    }
    // After every equal row already placed, as a stable sort puts it.
    let low = 0;
    let high = top.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (order(top[mid]!, task) <= 0) low = mid + 1;
      else high = mid;
    }
    top.splice(low, 0, task);
  }
  return top.concat(rest);
}

/**
 * A filtered, sorted selection of the rows that follows one note's change by taking that note's
 * rows out and placing its new ones, instead of sorting every row again.
 */
export class SortedSelection {
  private revision = -1;
  private key = '';
  private result: TaskItem[] = [];
  /** The selected rows in their first order, with theirs, while only the top was sorted. */
  private unsorted: { rows: TaskItem[]; order: (a: TaskItem, b: TaskItem) => number } | null = null;

  /** Whether rows past the top wait for `complete`. */
  get partial(): boolean {
    return this.unsorted !== null;
  }

  /** Sorts the rows a top-first update left unsorted; true when it had any. */
  complete(): boolean {
    if (this.unsorted === null) return false;
    // Sorted from their first order, so rows that compare equal keep it, as everywhere else.
    this.result = this.unsorted.rows.sort(this.unsorted.order);
    this.unsorted = null;
    return true;
  }

  update(next: Selection): TaskItem[] {
    const oneNote =
      next.key === this.key && next.revision === this.revision + 1 && next.changedPath !== null;
    if (oneNote) {
      this.complete();
      const path = next.changedPath!;
      const kept = this.result.filter((task) => task.note_path !== path);
      for (const task of next.rows) {
        if (task.note_path !== path || !next.include(task)) continue;
        let low = 0;
        let high = kept.length;
        while (low < high) {
          const mid = (low + high) >> 1;
          if (next.order(kept[mid]!, task) <= 0) low = mid + 1;
          else high = mid;
        }
        kept.splice(low, 0, task);
      }
      this.result = kept;
    } else if (next.key !== this.key || next.revision !== this.revision) {
      const included = next.rows.filter(next.include);
      if (next.topFirst !== undefined && included.length > next.topFirst) {
        this.result = topFirst(included, next.order, next.topFirst);
        this.unsorted = { rows: included, order: next.order };
      } else {
        this.result = included.sort(next.order);
        this.unsorted = null;
      }
    }
    this.key = next.key;
    this.revision = next.revision;
    return this.result;
  }
}

/**
 * A task's place in the list's sort as the core tells it for the first screen: open first, then
 * the due date (none last) or the priority's rank; the sort then orders equal places by text.
 */
export function screenPlace(task: TaskItem, sort: TaskScreen['sort']): string {
  const key = sort === 'due' ? (task.due ?? '9999-99-99') : String(priorityRank(task.priority));
  return `${task.completed ? 1 : 0}|${key}`;
}

/** Whether a task passes the filters a first screen was asked with. */
function screenShows(task: TaskItem, screen: TaskScreen): boolean {
  if (screen.hideDone && task.completed) return false;
  return !screen.flagged || task.due !== null || task.priority !== null;
}

/**
 * The first screen's tasks, drawn until the whole listing is in: every shown task up to a place
 * in the sort, so sorted they are the top of the whole list. One note's refresh or removal keeps
 * that true: its tasks go, and its new ones up to that place come in.
 */
export class ScreenRows {
  readonly screen: TaskScreen;
  tasks: TaskItem[];
  private readonly bound: string | null;

  constructor(screen: TaskScreen, tasks: TaskItem[]) {
    this.screen = screen;
    this.tasks = tasks;
    let bound: string | null = null;
    for (const task of tasks) {
      const place = screenPlace(task, screen.sort);
      if (bound === null || place > bound) bound = place;
    }
    this.bound = bound;
  }

  /** The screen asked for these filters and this sort, with no text or due filter. */
  fits(filters: TaskFilters, sort: string): boolean {
    return (
      this.tasks.length > 0 &&
      sort === this.screen.sort &&
      filters.hideCompleted === this.screen.hideDone &&
      filters.onlyFlagged === this.screen.flagged &&
      filters.text.trim() === '' &&
      filters.due === 'all'
    );
  }

  /** Takes one note's tasks as a refresh answered them. */
  replaceNote(path: string, answer: readonly TaskItem[]): void {
    const bound = this.bound;
    this.tasks = [
      ...this.tasks.filter((task) => task.note_path !== path),
      ...answer.filter(
        (task) =>
          bound !== null &&
          screenShows(task, this.screen) &&
          screenPlace(task, this.screen.sort) <= bound,
      ),
    ];
  }

  /** Drops the tasks of a removed file or folder. */
  remove(path: string): void {
    this.tasks = this.tasks.filter((task) => !isUnder(task.note_path, path));
  }
}

/** The agenda order of one day: open first, then priority, then text. */
export function sortAgenda(tasks: readonly TaskItem[], locale?: string): TaskItem[] {
  return sortTasks(tasks, 'priority', locale);
}

/** A drawn line of the list or the agenda: a task, a heading, or the agenda's empty note. */
export type ViewRow =
  | { kind: 'task'; key: string; task: TaskItem }
  | { kind: 'heading'; key: string; text: string; past: boolean }
  | { kind: 'empty'; key: string; text: string };

/** The height of a row before it was measured. */
export function estimateRowHeight(kind: ViewRow['kind'], mobile: boolean): number {
  if (kind === 'heading') return 30;
  if (kind === 'empty') return 46;
  return mobile ? 84 : 72;
}

/** The estimated heights of the first `count` rows. */
export function estimateRowHeights(
  rows: readonly ViewRow[],
  count: number,
  mobile: boolean,
): Float64Array {
  const out = new Float64Array(count);
  const task = estimateRowHeight('task', mobile);
  for (let i = 0; i < count; i++) {
    const kind = rows[i]?.kind ?? 'task';
    out[i] = kind === 'task' ? task : estimateRowHeight(kind, mobile);
  }
  return out;
}

// A task keeps its drawn row, key included, for as long as the task record lives: a re-sort or
// one note's refresh rebuilds the list from rows already made.
const taskRows = new WeakMap<TaskItem, ViewRow>();

function taskRow(task: TaskItem): ViewRow {
  let row = taskRows.get(task);
  if (row === undefined) {
    row = { kind: 'task', key: taskKey(task), task };
    taskRows.set(task, row);
  }
  return row;
}

/** The list layout's rows. */
export function listRows(sorted: readonly TaskItem[]): ViewRow[] {
  return sorted.map(taskRow);
}

/** The agenda of the selected day, then the undated tasks under their own heading. */
export function agendaRows(
  agenda: readonly TaskItem[],
  undated: readonly TaskItem[],
  texts: { heading: string; past: boolean; nothingDue: string; noDueDate: string },
): ViewRow[] {
  const rows: ViewRow[] = [
    { kind: 'heading', key: 'heading:day', text: texts.heading, past: texts.past },
  ];
  if (agenda.length === 0) rows.push({ kind: 'empty', key: 'empty:day', text: texts.nothingDue });
  for (const task of agenda) rows.push(taskRow(task));
  if (undated.length > 0) {
    rows.push({ kind: 'heading', key: 'heading:undated', text: texts.noDueDate, past: false });
    for (const task of undated) rows.push(taskRow(task));
  }
  return rows;
}

/** "overdue", "duetoday" or nothing for the due badge. */
export function dueState(task: TaskItem, today: string): 'overdue' | 'duetoday' | null {
  if (task.due === null || task.completed) return null;
  if (task.due < today) return 'overdue';
  if (task.due === today) return 'duetoday';
  return null;
}

/** The message of an empty list. */
export function emptyMessage(
  all: readonly TaskItem[],
  hideCompleted: boolean,
): 'none' | 'allDone' | 'noMatch' {
  if (all.length === 0) return 'none';
  if (hideCompleted && all.every((task) => task.completed)) return 'allDone';
  return 'noMatch';
}

/** Shown tasks per due date. */
export function countByDay(tasks: readonly TaskItem[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const task of tasks) {
    if (task.due !== null) counts.set(task.due, (counts.get(task.due) ?? 0) + 1);
  }
  return counts;
}

function slashes(path: string): string {
  return path.replace(/\\/g, '/').replace(/\/+$/, '');
}

/** Whether `path` is `root` or lies under it (either separator). */
export function isUnder(path: string, root: string): boolean {
  return path === root || path.startsWith(`${root}/`) || path.startsWith(`${root}\\`);
}

/** Same vault, separators and trailing slashes aside. */
export function sameVault(a: string | null | undefined, b: string | null | undefined): boolean {
  return !!a && !!b && slashes(a) === slashes(b);
}

/** The local date in the due-date form. */
export function dueDateOf(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** Milliseconds until 1 ms after the next local midnight. */
export function msUntilAfterMidnight(now: Date): number {
  const next = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 0, 0, 0, 1);
  return next.getTime() - now.getTime();
}

/** Whether two lists hold equal tasks in the same order. */
export function sameTasks(a: readonly TaskItem[], b: readonly TaskItem[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i]!;
    const y = b[i]!;
    if (
      x.line !== y.line ||
      x.completed !== y.completed ||
      x.raw_line !== y.raw_line ||
      x.note_path !== y.note_path ||
      x.note_title !== y.note_title ||
      x.text !== y.text ||
      x.due !== y.due ||
      x.priority !== y.priority
    ) {
      return false;
    }
  }
  return true;
}

/**
 * The rows of the view and the counters that keep slow answers from overwriting newer ones: a
 * full load drops rows of notes refreshed since it started; a per-note answer is dropped once a
 * newer refresh or removal of that note, or a newer full load, was started.
 */
export class TaskRows {
  rows: TaskItem[] = [];
  /** Counts every change of `rows`. */
  revision = 0;
  /** The one note whose rows the last change replaced; null when it touched more. */
  changedPath: string | null = null;
  private fullLoads = 0;
  private refreshes = 0;
  private lastTouched = new Map<string, number>();

  /** Starts a full load; the ticket goes to `finishFull`. */
  startFull(): { load: number; since: number } {
    this.fullLoads += 1;
    return { load: this.fullLoads, since: this.refreshes };
  }

  /** Makes every running full load and per-note refresh stale. */
  invalidateFull(): void {
    this.fullLoads += 1;
  }

  /** Whether `load` is still the newest full load. */
  isLatestFull(load: number): boolean {
    return load === this.fullLoads;
  }

  /**
   * Applies a full answer; false when it was stale. An answer that lists the rows already held
   * keeps them and their revision, so nothing sorts or lays out again.
   */
  finishFull(ticket: { load: number; since: number }, answer: TaskItem[]): boolean {
    if (!this.isLatestFull(ticket.load)) return false;
    const touched = new Set(
      [...this.lastTouched].filter(([, n]) => n > ticket.since).map(([path]) => path),
    );
    const next =
      touched.size === 0
        ? answer
        : [
            ...answer.filter((task) => !touched.has(task.note_path)),
            ...this.rows.filter((task) => touched.has(task.note_path)),
          ];
    if (this.revision > 0 && sameTasks(this.rows, next)) return true;
    this.rows = next;
    this.changed(null);
    return true;
  }

  /** Starts a per-note refresh. */
  startNote(path: string): { path: string; refresh: number; load: number } {
    this.refreshes += 1;
    this.lastTouched.set(path, this.refreshes);
    return { path, refresh: this.refreshes, load: this.fullLoads };
  }

  /** Whether no newer refresh or removal of the ticket's note was started. */
  isLatestNote(ticket: { path: string; refresh: number }): boolean {
    return this.lastTouched.get(ticket.path) === ticket.refresh;
  }

  /** Applies a per-note answer; false when it was stale. */
  finishNote(ticket: { path: string; refresh: number; load: number }, answer: TaskItem[]): boolean {
    if (ticket.load !== this.fullLoads) return false;
    if (this.lastTouched.get(ticket.path) !== ticket.refresh) return false;
    this.rows = [...this.rows.filter((task) => task.note_path !== ticket.path), ...answer];
    this.changed(ticket.path);
    return true;
  }

  /** Removes a file's or folder's rows at once; answers every path it touched. */
  remove(path: string): string[] {
    const affected = new Set<string>([path]);
    for (const task of this.rows) if (isUnder(task.note_path, path)) affected.add(task.note_path);
    for (const known of this.lastTouched.keys()) if (isUnder(known, path)) affected.add(known);
    for (const each of affected) {
      this.refreshes += 1;
      this.lastTouched.set(each, this.refreshes);
    }
    this.rows = this.rows.filter((task) => !affected.has(task.note_path));
    this.changed(affected.size === 1 ? path : null);
    return [...affected];
  }

  private changed(path: string | null): void {
    this.revision += 1;
    this.changedPath = path;
  }
}
