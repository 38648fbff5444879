// The search panel's state without its drawing: debounced requests, input-method compositions,
// paging, and generations so that an answer to an older request never replaces a newer one.
import type { NotebookNode, SearchHit, SearchResponse } from '$lib/records';

export const PAGE_SIZE = 20;
export const DEBOUNCE_MS = 150;

/** What the panel draws. */
export interface SearchView {
  query: string;
  results: SearchHit[];
  total: number;
  pageStart: number;
  loading: boolean;
  opening: boolean;
  error: string;
  composing: boolean;
  selected: number;
}

/** What the session needs from its surroundings. */
export interface SearchHost {
  search(query: string, limit: number, offset: number): Promise<SearchResponse>;
  /** The note-opening action of the main page. */
  open(
    hit: SearchHit,
    notebook: NotebookNode | null,
    stillCurrent: () => boolean,
  ): Promise<boolean>;
  /** The active vault path (or null). */
  vault(): string | null;
  /** Whether the panel is still shown. */
  shown(): boolean;
  notebooks(): NotebookNode[];
  /** Called after every change of the view. */
  changed(view: SearchView): void;
  /** Called when a fresh page of results arrived (the list scrolls to its top). */
  arrived?(): void;
  /** Called when a hit was opened: the panel closes. */
  close(): void;
  couldNotOpen(): string;
  errorText(error: unknown): string;
  setTimer?(fn: () => void, ms: number): unknown;
  clearTimer?(handle: unknown): void;
}

const initialView = (): SearchView => ({
  query: '',
  results: [],
  total: 0,
  pageStart: 0,
  loading: false,
  opening: false,
  error: '',
  composing: false,
  selected: 0,
});

/** The last page's start for a total, so Previous lands on a page that exists. */
export function lastPageStart(total: number): number {
  return Math.max(0, Math.floor((total - 1) / PAGE_SIZE) * PAGE_SIZE);
}

/** The folder part of a hit's path, read with "/" ("" at the root of the path). */
export function hitFolder(path: string): string {
  const slashed = path.replace(/\\/g, '/');
  const cut = slashed.lastIndexOf('/');
  return cut < 0 ? '' : slashed.slice(0, cut);
}

function sameFolder(a: string, b: string): boolean {
  const trim = (p: string) => p.replace(/\\/g, '/').replace(/\/+$/, '');
  const x = trim(a);
  const y = trim(b);
  const fold = /^[a-z]:/i.test(x) || /^[a-z]:/i.test(y);
  return fold ? x.toLowerCase() === y.toLowerCase() : x === y;
}

/** The notebook entry whose folder holds the hit, depth first; null for none or the vault root. */
export function notebookOfHit(path: string, tree: NotebookNode[]): NotebookNode | null {
  const folder = hitFolder(path);
  if (folder === '') return null;
  const walk = (nodes: NotebookNode[]): NotebookNode | null => {
    for (const node of nodes) {
      if (sameFolder(node.path, folder)) return node;
      const found = walk(node.children ?? []);
      if (found) return found;
    }
    return null;
  };
  return walk(tree);
}

/** The part of a hit's vault-relative path before its last slash ("" at the vault root). */
export function hitFolderLabel(path: string, vault: string | null): string {
  const slashed = path.replace(/\\/g, '/');
  const base = (vault ?? '').replace(/\\/g, '/').replace(/\/+$/, '');
  const relative =
    base && slashed.startsWith(`${base}/`) ? slashed.slice(base.length + 1) : slashed;
  const cut = relative.lastIndexOf('/');
  return cut < 0 ? '' : relative.slice(0, cut);
}

export class SearchSession {
  private view: SearchView = initialView();
  private generation = 0;
  private timer: unknown = null;
  private vaultOfRequest: string | null = null;
  /** Requests sent to the core, for the panel's own counters. */
  sent = 0;

  constructor(private readonly host: SearchHost) {}

  get state(): Readonly<SearchView> {
    return this.view;
  }

  /** The generation of the latest request (the input takes the focus only while it holds). */
  get currentGeneration(): number {
    return this.generation;
  }

  private set(patch: Partial<SearchView>): void {
    this.view = { ...this.view, ...patch };
    this.host.changed(this.view);
  }

  private startTimer(fn: () => void, ms: number): void {
    this.timer = this.host.setTimer ? this.host.setTimer(fn, ms) : setTimeout(fn, ms);
  }

  private stopTimer(): void {
    if (this.timer === null) return;
    if (this.host.clearTimer) this.host.clearTimer(this.timer);
    else clearTimeout(this.timer as ReturnType<typeof setTimeout>);
    this.timer = null;
  }

  private invalidate(): number {
    this.generation += 1;
    this.stopTimer();
    return this.generation;
  }

  private isCurrent(generation: number, vault: string | null): boolean {
    return generation === this.generation && this.host.shown() && this.host.vault() === vault;
  }

  /** Back to the empty panel (opening, closing, another vault). */
  reset(): void {
    this.invalidate();
    this.view = initialView();
    this.host.changed(this.view);
  }

  /** Closing: nothing pending survives. */
  close(): void {
    this.invalidate();
  }

  /** A change of the input, or a page step. */
  start(text: string, pageStart = 0, immediate = false): void {
    const generation = this.invalidate();
    const patch: Partial<SearchView> = {
      query: text,
      results: [],
      selected: 0,
      error: '',
      opening: false,
      pageStart,
      loading: false,
    };
    if (pageStart === 0) patch.total = 0;
    const query = text.trim();
    if (query === '' || this.view.composing) {
      this.set(patch);
      return;
    }
    patch.loading = true;
    this.set(patch);
    const vault = this.host.vault();
    this.vaultOfRequest = vault;
    const send = () => {
      this.timer = null;
      void this.send(generation, vault, query, pageStart);
    };
    if (immediate) send();
    else this.startTimer(send, DEBOUNCE_MS);
  }

  private async send(
    generation: number,
    vault: string | null,
    query: string,
    offset: number,
  ): Promise<void> {
    if (!this.isCurrent(generation, vault)) return;
    this.sent += 1;
    try {
      const answer = await this.host.search(query, PAGE_SIZE, offset);
      if (!this.isCurrent(generation, vault)) return;
      this.set({
        results: answer.results,
        total: answer.total,
        selected: 0,
        loading: false,
      });
      this.host.arrived?.();
    } catch (error) {
      if (!this.isCurrent(generation, vault)) return;
      this.set({ error: this.host.errorText(error), loading: false });
    }
  }

  compositionStart(): void {
    this.invalidate();
    this.set({ composing: true, results: [], total: 0, error: '', loading: false });
  }

  compositionEnd(text: string): void {
    this.view = { ...this.view, composing: false };
    this.start(text);
  }

  /** An input event; one that arrives inside a composition only marks it. */
  input(text: string, composing: boolean): void {
    if (composing || this.view.composing) {
      if (!this.view.composing) this.compositionStart();
      this.view = { ...this.view, query: text };
      this.host.changed(this.view);
      return;
    }
    this.start(text);
  }

  private get busy(): boolean {
    return this.view.composing || this.view.loading || this.view.opening;
  }

  /** Arrow keys; answers whether the selection moved. */
  move(step: 1 | -1): boolean {
    if (this.busy || this.view.results.length === 0) return false;
    const next = Math.min(this.view.results.length - 1, Math.max(0, this.view.selected + step));
    if (next === this.view.selected) return false;
    this.set({ selected: next });
    return true;
  }

  select(index: number): void {
    if (index < 0 || index >= this.view.results.length || index === this.view.selected) return;
    this.set({ selected: index });
  }

  canNext(): boolean {
    return (
      !this.view.loading && !this.view.opening && this.view.pageStart + PAGE_SIZE < this.view.total
    );
  }

  canPrevious(): boolean {
    return !this.view.loading && !this.view.opening && this.view.pageStart > 0;
  }

  next(): void {
    if (this.canNext()) this.start(this.view.query, this.view.pageStart + PAGE_SIZE, true);
  }

  previous(): void {
    if (!this.canPrevious()) return;
    const target = Math.max(
      0,
      Math.min(this.view.pageStart - PAGE_SIZE, lastPageStart(this.view.total)),
    );
    this.start(this.view.query, target, true);
  }

  /** Enter in the input. */
  openSelected(): Promise<void> {
    if (this.busy) return Promise.resolve();
    const hit = this.view.results[this.view.selected];
    return hit ? this.open(hit) : Promise.resolve();
  }

  async open(hit: SearchHit): Promise<void> {
    if (this.view.loading || this.view.opening || !this.host.shown()) return;
    if (!this.view.results.includes(hit)) return;
    const generation = this.generation;
    const vault = this.host.vault();
    const current = () => this.isCurrent(generation, vault);
    this.set({ opening: true, error: '' });
    const notebook = notebookOfHit(hit.path, this.host.notebooks());
    try {
      const opened = await this.host.open(hit, notebook, current);
      if (!current()) return;
      if (opened) {
        this.set({ opening: false });
        this.host.close();
        return;
      }
      this.set({ error: this.host.couldNotOpen() });
    } catch (error) {
      if (!current()) return;
      this.set({ error: this.host.errorText(error) });
    }
    if (current()) this.set({ opening: false });
  }
}

/** A text cut at match ranges (UTF-16 offsets) into plain and marked pieces, in order. */
export function markPieces(
  text: string,
  ranges: readonly { start: number; end: number }[],
): { text: string; marked: boolean }[] {
  const pieces: { text: string; marked: boolean }[] = [];
  let at = 0;
  const sorted = [...ranges].sort((a, b) => a.start - b.start);
  for (const range of sorted) {
    const start = Math.max(at, Math.min(text.length, range.start));
    const end = Math.max(start, Math.min(text.length, range.end));
    if (start > at) pieces.push({ text: text.slice(at, start), marked: false });
    if (end > start) pieces.push({ text: text.slice(start, end), marked: true });
    at = Math.max(at, end);
  }
  if (at < text.length) pieces.push({ text: text.slice(at), marked: false });
  return pieces;
}
