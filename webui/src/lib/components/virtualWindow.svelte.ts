// The drawn window of a long list in its own scrolling box: rows start at estimated heights,
// are measured once drawn, and the row at the top stays where it was while estimates give way
// to measured heights. The note list and the tasks view draw their rows through it.
import { tick } from 'svelte';
import {
  drawnRows,
  heightChanged,
  keyTarget,
  MOVE_KEYS,
  OVERSCAN,
  revealScroll,
  rowWindow,
  steadyScroll,
  type DrawnRows,
  type MoveKey,
  type RowWindow,
} from './notelist/virtualRows';

/** How the keyboard moves between rows. */
export interface RowKeys {
  /** Whether row `index` takes the focus (headings do not). */
  focusable: (index: number) => boolean;
  /** Selector of the focusable element inside a drawn row. */
  target: string;
}

// Up to this many measured rows, a new list places them by where they were last laid out (or a
// search for the few that moved) instead of looking up every key: hashing the keys of 700,000
// task rows was most of a layout.
const PLACED_AT_MOST = 512;
const MOVED_AT_MOST = 8;

export class VirtualWindow {
  scrollTop = $state(0);
  viewportHeight = $state(600);
  /** Where the rows start inside the scrolling box (content drawn above them). */
  rowsOffset = $state(0);
  /** Rows drawn beyond each edge of the viewport. */
  overscan = $state(OVERSCAN);
  private geometry = $state(0);
  private readonly keys: () => readonly string[];
  private readonly estimate: (index: number) => number;
  private readonly estimateAll: ((count: number) => Float64Array) | null;
  // Plain maps: the geometry counter says when they changed.
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- private bookkeeping, never drawn
  private readonly heights = new Map<string, number>();
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- private bookkeeping, never drawn
  private readonly queued = new Map<string, number>();
  private readonly observer: ResizeObserver | null;
  private scroller: HTMLElement | null = null;
  private frame = 0;
  private pinnedBottom = false;
  private lastScrollTop = 0;

  // Estimates are taken once per list (and whenever what they read changes), not per layout;
  // a new list gives a new array, which lays every row out again.
  private readonly estimates: Float64Array = $derived.by(() => {
    const keys = this.keys();
    if (this.estimateAll) return this.estimateAll(keys.length);
    const out = new Float64Array(keys.length);
    for (let i = 0; i < keys.length; i++) out[i] = this.estimate(i);
    return out;
  });
  // The last layout: a measurement updates the sizes it changed and the sums after the first of
  // them, so a scroll that measures a few new rows costs no pass over every key.
  private laidKeys: readonly string[] | null = null;
  private laidEstimates: Float64Array | null = null;
  private sizes = new Float64Array(0);
  private sums = new Float64Array(1);
  private relayout = true;
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- private bookkeeping, never drawn
  private readonly changed = new Map<string, number>();
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- private bookkeeping, never drawn
  private readonly hints = new Map<string, number>();
  // Where each measured key was last laid out, while few are measured.
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- private bookkeeping, never drawn
  private readonly placed = new Map<string, number>();

  readonly offsets: Float64Array = $derived.by(() => {
    void this.geometry;
    return this.layOut(this.keys(), this.estimates);
  });
  readonly win: RowWindow = $derived(
    rowWindow(this.offsets, this.scrollTop - this.rowsOffset, this.viewportHeight, this.overscan),
  );
  // The row holding the focus and the row the keyboard moves to stay drawn outside the window:
  // a focused element taken out of the page leaves the focus on the page's body.
  private focusedKey: string | null = $state(null);
  private currentKey: string | null = $state(null);
  private readonly kept: number[] = $derived.by(() => {
    const out: number[] = [];
    for (const key of [this.focusedKey, this.currentKey]) {
      if (key === null) continue;
      const index = this.indexOfKey(key);
      if (index >= 0) out.push(index);
    }
    return out;
  });
  /** The key of the row the keys moved to: the page marks it, as a script's focus shows no ring. */
  get keyed(): string | null {
    return this.currentKey;
  }
  /** The rows in the page: the window's and the kept ones, with the spaces between them. */
  readonly drawn: DrawnRows = $derived(drawnRows(this.offsets, this.win, this.kept));
  private readonly rowKeys: RowKeys | null;
  /**
   * `keys` are the rows' keys in order; `estimate` the height of a row not measured yet, or
   * `estimateAll` those of every row at once (its reads are followed once, not once a row).
   */
  constructor(
    keys: () => readonly string[],
    estimate: (index: number) => number,
    rowKeys: RowKeys | null = null,
    estimateAll: ((count: number) => Float64Array) | null = null,
  ) {
    this.keys = keys;
    this.estimate = estimate;
    this.estimateAll = estimateAll;
    this.rowKeys = rowKeys;
    this.observer =
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver((entries) => {
            for (const entry of entries) {
              const element = entry.target as HTMLElement;
              const key = element.dataset.rowKey;
              if (key === undefined) continue;
              const size = entry.borderBoxSize?.[0]?.blockSize ?? element.offsetHeight;
              if (heightChanged(this.heights.get(key), size)) this.queued.set(key, size);
            }
            if (this.queued.size > 0 && this.frame === 0) {
              this.frame = requestAnimationFrame(() => void this.applyHeights());
            }
          });
  }

  /** Attachment for the scrolling box. */
  readonly attach = (box: HTMLElement): (() => void) => {
    this.scroller = box;
    const onScroll = () => this.onScroll();
    box.addEventListener('scroll', onScroll, { passive: true });
    const onFocusIn = (event: FocusEvent) => {
      const row = (event.target as HTMLElement).closest<HTMLElement>('[data-row-key]');
      this.focusedKey = row && box.contains(row) ? (row.dataset.rowKey ?? null) : null;
      // A click or Tab elsewhere ends the keyboard's row.
      if (this.focusedKey !== this.currentKey) this.currentKey = null;
    };
    // The window losing the focus keeps the active element, so only a focus gone elsewhere
    // in the page lets the row go.
    const onFocusOut = () => {
      queueMicrotask(() => {
        if (box.contains(document.activeElement)) return;
        this.focusedKey = null;
        this.currentKey = null;
      });
    };
    const onKeydown = (event: KeyboardEvent) => void this.onKeydown(event);
    box.addEventListener('focusin', onFocusIn);
    box.addEventListener('focusout', onFocusOut);
    if (this.rowKeys) box.addEventListener('keydown', onKeydown);
    const sizeWatch =
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver(() => {
            if (box.clientHeight > 0) this.viewportHeight = box.clientHeight;
          });
    sizeWatch?.observe(box);
    if (box.clientHeight > 0) this.viewportHeight = box.clientHeight;
    this.scrollTop = box.scrollTop;
    this.lastScrollTop = box.scrollTop;
    return () => {
      box.removeEventListener('scroll', onScroll);
      box.removeEventListener('focusin', onFocusIn);
      box.removeEventListener('focusout', onFocusOut);
      box.removeEventListener('keydown', onKeydown);
      sizeWatch?.disconnect();
      if (this.scroller === box) this.scroller = null;
    };
  };

  /** Attachment for each drawn row; the row carries its key as `data-row-key`. */
  readonly measure = (element: HTMLElement): (() => void) => {
    this.observer?.observe(element);
    return () => this.observer?.unobserve(element);
  };

  /** Measured heights are void, for example after the rows' layout changed. */
  forgetHeights(): void {
    this.heights.clear();
    this.placed.clear();
    this.relayout = true;
    this.geometry += 1;
  }

  /** Ends the pinning to the bottom, as a scroll up by the user does. */
  unpin(): void {
    this.pinnedBottom = false;
  }

  /** Scrolls the box to `top`. */
  scrollTo(top: number): void {
    const box = this.scroller;
    if (box) box.scrollTop = top;
    this.scrollTop = box ? box.scrollTop : top;
    this.lastScrollTop = this.scrollTop;
  }

  /** Scrolls so that row `index` is wholly visible, centred when it was not. */
  reveal(index: number): void {
    const box = this.scroller;
    if (!box) return;
    const top = this.rowsOffset + (this.offsets[index] ?? 0);
    const height = (this.offsets[index + 1] ?? 0) - (this.offsets[index] ?? 0);
    const target = revealScroll(top, height, box.scrollTop, box.clientHeight);
    if (target !== null) this.scrollTo(target);
  }

  /** Measures every drawn row now and applies the heights at once. */
  measureDrawn(): void {
    const box = this.scroller;
    if (!box) return;
    let changed = false;
    for (const element of box.querySelectorAll<HTMLElement>('[data-row-key]')) {
      const key = element.dataset.rowKey!;
      const size = element.offsetHeight;
      if (heightChanged(this.heights.get(key), size)) {
        this.heights.set(key, size);
        this.noteChanged(key);
        changed = true;
      }
    }
    if (changed) this.geometry += 1;
  }

  destroy(): void {
    if (this.frame !== 0) cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.observer?.disconnect();
  }

  // Drawn rows are mostly in the window, so a key is looked up there first.
  private findNearWindow(keys: readonly string[], key: string): number {
    const { start, end } = this.win;
    for (let i = start; i < end && i < keys.length; i++) if (keys[i] === key) return i;
    return keys.indexOf(key);
  }

  private indexOfKey(key: string): number {
    const keys = this.keys();
    // A row kept far from the window is found again without a pass over every key per scroll.
    const hint = this.hints.get(key);
    if (hint !== undefined && keys[hint] === key) return hint;
    const index = this.findNearWindow(keys, key);
    if (this.hints.size > 8) this.hints.clear();
    if (index >= 0) this.hints.set(key, index);
    return index;
  }

  private rowElement(key: string): HTMLElement | null {
    const box = this.scroller;
    if (!box) return null;
    for (const element of box.querySelectorAll<HTMLElement>('[data-row-key]')) {
      if (element.dataset.rowKey === key) return element;
    }
    return null;
  }

  // Arrow, Home, End and page keys on a row move the focus to another row and scroll to it.
  private async onKeydown(event: KeyboardEvent): Promise<void> {
    const rowKeys = this.rowKeys;
    const box = this.scroller;
    if (!rowKeys || !box || event.defaultPrevented) return;
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    if (!(MOVE_KEYS as readonly string[]).includes(event.key)) return;
    const element = event.target as HTMLElement;
    if (!element.matches(rowKeys.target)) return;
    const row = element.closest<HTMLElement>('[data-row-key]');
    const from = row?.dataset.rowKey;
    if (from === undefined) return;
    event.preventDefault();
    const current = this.indexOfKey(from);
    if (current < 0) return;
    const target = keyTarget(
      event.key as MoveKey,
      current,
      this.offsets,
      box.clientHeight,
      rowKeys.focusable,
    );
    if (target === null) return;
    const key = this.keys()[target]!;
    this.currentKey = key;
    this.unpin();
    // Rows come in at estimated heights; once drawn they are measured and the row is aimed at
    // again, so it ends wholly in sight.
    for (let pass = 0; pass < 3; pass++) {
      const index = this.indexOfKey(key);
      if (index < 0) return;
      this.reveal(index);
      await tick();
      if (this.scroller !== box || this.currentKey !== key) return;
      this.measureDrawn();
      await tick();
      if (this.scroller !== box || this.currentKey !== key) return;
    }
    const drawn = this.rowElement(key);
    const focusable = drawn?.matches(rowKeys.target)
      ? drawn
      : drawn?.querySelector<HTMLElement>(rowKeys.target);
    focusable?.focus({ preventScroll: true });
  }

  private noteChanged(key: string): void {
    const keys = this.laidKeys;
    if (keys === null) return;
    const index = this.findNearWindow(keys, key);
    if (index >= 0) {
      this.changed.set(key, index);
      if (this.placed.size < PLACED_AT_MOST) this.placed.set(key, index);
    }
  }

  // Every row's size: its measured height, or its estimate.
  private fillSizes(keys: readonly string[], estimates: Float64Array): void {
    const sizes = estimates.slice();
    this.sizes = sizes;
    if (this.heights.size <= PLACED_AT_MOST) {
      let moved = 0;
      // A row taken out or put in above moves the rows after it by one.
      let shift = 0;
      for (const [key, size] of this.heights) {
        const at = this.placed.get(key);
        let index = -1;
        if (at !== undefined) {
          for (const by of [0, shift, -1, 1]) {
            if (keys[at + by] !== key) continue;
            index = at + by;
            shift = by;
            break;
          }
        }
        if (index < 0) {
          moved += 1;
          if (moved > MOVED_AT_MOST) break;
          index = keys.indexOf(key);
        }
        if (index >= 0) {
          sizes[index] = size;
          this.placed.set(key, index);
        } else {
          this.placed.delete(key);
        }
      }
      if (moved <= MOVED_AT_MOST) return;
    }
    const placing = this.heights.size <= PLACED_AT_MOST;
    this.placed.clear();
    for (let i = 0; i < keys.length; i++) {
      const size = this.heights.get(keys[i]!);
      if (size === undefined) continue;
      sizes[i] = size;
      if (placing) this.placed.set(keys[i]!, i);
    }
  }

  private layOut(keys: readonly string[], estimates: Float64Array): Float64Array {
    let from = 0;
    if (this.relayout || estimates !== this.laidEstimates) {
      this.fillSizes(keys, estimates);
      this.sums = new Float64Array(keys.length + 1);
    } else {
      from = keys.length;
      for (const [key, index] of this.changed) {
        if (keys[index] !== key) continue;
        this.sizes[index] = this.heights.get(key) ?? estimates[index]!;
        from = Math.min(from, index);
      }
      // A new array: the window and the readers compare by identity.
      this.sums = this.sums.slice();
    }
    for (let i = from; i < keys.length; i++) this.sums[i + 1] = this.sums[i]! + this.sizes[i]!;
    this.changed.clear();
    this.relayout = false;
    this.laidKeys = keys;
    this.laidEstimates = estimates;
    return this.sums;
  }

  private isAtBottom(): boolean {
    const box = this.scroller;
    return !!box && box.scrollHeight - box.scrollTop - box.clientHeight <= 1;
  }

  private onScroll(): void {
    const box = this.scroller;
    if (!box) return;
    const top = box.scrollTop;
    if (this.isAtBottom()) this.pinnedBottom = true;
    else if (top < this.lastScrollTop - 1) this.pinnedBottom = false;
    this.lastScrollTop = top;
    this.scrollTop = top;
    if (this.pinnedBottom) void this.takePullBack(box);
  }

  // The window drawn anew for a position at the end can make the content shorter (a row that
  // leaves it was taller than laid out), and the layout pulls the position back to the new end.
  // Its scroll event comes a frame later, after rows may have grown again, and read as a scroll
  // up by the user: the list let go of its end. Nothing but the redraw runs before this check.
  private async takePullBack(box: HTMLElement): Promise<void> {
    await tick();
    if (this.scroller !== box || !this.pinnedBottom) return;
    const top = box.scrollTop;
    if (top < this.lastScrollTop && this.isAtBottom()) this.lastScrollTop = top;
  }

  private async applyHeights(): Promise<void> {
    this.frame = 0;
    const box = this.scroller;
    if (!box || box.clientHeight === 0) {
      this.queued.clear();
      return;
    }
    const anchor = this.win.anchor;
    const anchorKey = this.keys()[anchor];
    const before = {
      anchorOffset: this.offsets[anchor] ?? 0,
      scrollTop: box.scrollTop,
      pinnedBottom: this.pinnedBottom,
    };
    for (const [key, size] of this.queued) {
      this.heights.set(key, size);
      this.noteChanged(key);
    }
    this.queued.clear();
    this.geometry += 1;
    await tick();
    if (this.scroller !== box) return;
    const keys = this.keys();
    const index =
      anchorKey === undefined ? -1 : keys[anchor] === anchorKey ? anchor : keys.indexOf(anchorKey);
    const target = steadyScroll(before, {
      anchorOffset: index < 0 ? before.anchorOffset : (this.offsets[index] ?? 0),
      scrollTop: box.scrollTop,
      // Scroll events come before animation frames, so a scroll up has unpinned by now; the
      // position alone can be off the bottom after rows above were drawn at their real height.
      pinnedBottom: this.pinnedBottom,
      maxScroll: box.scrollHeight - box.clientHeight,
    });
    if (target !== null) box.scrollTop = target;
    this.scrollTop = box.scrollTop;
    this.lastScrollTop = this.scrollTop;
    if (this.pinnedBottom) await this.takePullBack(box);
  }
}
