// The formatting bar's customisation mode: the draft layout, the selected entry, keyboard and
// pointer moves, and saving the draft against a layout another window may have changed.
import { tick } from 'svelte';
import { get } from 'svelte/store';
import * as commands from '$lib/commands';
import { errorText } from '$lib/shell';
import { appConfig } from '$lib/stores';
import type { ToolbarLayout } from '$lib/records';
import {
  dropIndex,
  effectiveLayout,
  keyMove,
  layoutText,
  layoutToStore,
  moveItem,
  type EffectiveLayout,
  type ToolbarArea,
} from './toolbarLayout';

export interface CustomiseHost {
  /** The bar's element: entries and drop areas are found inside it. */
  bar(): HTMLElement | null;
  /** Whether the AI item belongs in the default layout. */
  aiOn(): boolean;
  /** Gives the focus back to the More button once customising ends. */
  focusMore(): void;
  saveFailed(error: string): string;
}

interface Drag {
  id: string;
  x: number;
  y: number;
  startX: number;
  startY: number;
  moving: boolean;
  target: { area: ToolbarArea; index: number } | null;
}

export class ToolbarCustomiser {
  active = $state(false);
  draft = $state<EffectiveLayout>({ main: [], more: [] });
  selected = $state<string | null>(null);
  saving = $state(false);
  notice = $state(false);
  saveError = $state<string | null>(null);
  drag = $state<Drag | null>(null);
  readonly selectedArea = $derived<ToolbarArea | null>(
    this.selected ? (this.draft.main.includes(this.selected) ? 'main' : 'more') : null,
  );
  readonly selectedIndex = $derived(
    this.selected && this.selectedArea ? this.draft[this.selectedArea].indexOf(this.selected) : -1,
  );

  private base = '';
  private ownSave: string | null = null;
  private run = 0;
  private frame: number | null = null;

  constructor(private readonly host: CustomiseHost) {}

  start(): void {
    this.run += 1;
    const stored = get(appConfig)?.toolbar_layout;
    this.base = layoutText(stored);
    this.draft = effectiveLayout(stored ?? null, false, this.host.aiOn());
    this.selected = this.draft.main[0] ?? this.draft.more[0] ?? null;
    this.notice = false;
    this.saveError = null;
    this.active = true;
  }

  end(focusMore: boolean): void {
    this.active = false;
    this.saving = false;
    this.notice = false;
    this.drag = null;
    if (focusMore) void tick().then(() => this.host.focusMore());
  }

  cancel(): void {
    if (this.saving) return;
    this.end(true);
  }

  /** A layout saved anywhere: while customising, one not saved from here makes the draft stale. */
  layoutChanged(next: ToolbarLayout | null | undefined): void {
    const text = layoutText(next);
    if (this.active && text !== this.base && text !== this.ownSave) this.notice = true;
  }

  private areaOf(id: string): ToolbarArea {
    return this.draft.main.includes(id) ? 'main' : 'more';
  }

  async applyMove(id: string, area: ToolbarArea, index: number): Promise<void> {
    this.draft = moveItem(this.draft, id, area, index);
    this.selected = id;
    await tick();
    const entry = this.host.bar()?.querySelector<HTMLElement>(`[data-entry="${id}"]`);
    entry?.focus();
    entry?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }

  onEntryKey(event: KeyboardEvent, id: string): void {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      this.selected = id;
      return;
    }
    const move = keyMove(this.draft, id, event.key);
    if (!move) return;
    event.preventDefault();
    void this.applyMove(id, move.area, move.index);
  }

  moveSelected(step: -1 | 1 | 'other'): void {
    const selected = this.selected;
    if (!selected) return;
    const area = this.areaOf(selected);
    const index = this.draft[area].indexOf(selected);
    if (step === 'other') {
      const other: ToolbarArea = area === 'main' ? 'more' : 'main';
      void this.applyMove(selected, other, this.draft[other].length);
    } else {
      void this.applyMove(selected, area, step < 0 ? index - 1 : index + 2);
    }
  }

  reset(): void {
    const defaults = effectiveLayout(null, false, this.host.aiOn());
    const selected = this.selected;
    const keep = selected && defaults.main.includes(selected) ? selected : defaults.main[0];
    this.draft = defaults;
    this.selected = keep ?? null;
  }

  async done(): Promise<void> {
    const config = get(appConfig);
    if (this.saving || this.notice || !config) return;
    if (layoutText(config.toolbar_layout) !== this.base) {
      this.notice = true;
      return;
    }
    const value = layoutToStore(this.draft);
    this.ownSave = layoutText(value);
    const run = this.run;
    this.saving = true;
    this.saveError = null;
    try {
      await commands.setToolbarLayout(value);
      const now = layoutText(get(appConfig)?.toolbar_layout);
      if (now === this.base || now === this.ownSave) {
        appConfig.update((c) => (c ? { ...c, toolbar_layout: value } : c));
      } else {
        this.notice = true;
      }
      if (run === this.run && !this.notice) this.end(true);
    } catch (error) {
      this.saveError = this.host.saveFailed(errorText(error));
    } finally {
      this.saving = false;
    }
  }

  // Dragging an entry -------------------------------------------------------------------------

  pointerDown(event: PointerEvent, id: string): void {
    if (event.button !== 0 || !event.isPrimary) return;
    this.selected = id;
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
    this.drag = {
      id,
      x: event.clientX,
      y: event.clientY,
      startX: event.clientX,
      startY: event.clientY,
      moving: false,
      target: null,
    };
  }

  pointerMove(event: PointerEvent): void {
    const drag = this.drag;
    if (!drag) return;
    drag.x = event.clientX;
    drag.y = event.clientY;
    if (!drag.moving && Math.hypot(drag.x - drag.startX, drag.y - drag.startY) >= 5)
      drag.moving = true;
    if (drag.moving && this.frame === null) this.frame = requestAnimationFrame(this.track);
  }

  private readonly track = (): void => {
    this.frame = null;
    const drag = this.drag;
    const bar = this.host.bar();
    if (!drag?.moving || !bar) return;
    let found: { area: ToolbarArea; index: number } | null = null;
    for (const element of bar.querySelectorAll<HTMLElement>('[data-area]')) {
      const box = element.getBoundingClientRect();
      if (drag.x < box.left || drag.x > box.right || drag.y < box.top || drag.y > box.bottom)
        continue;
      // Near an edge the area scrolls, so an entry can reach a place out of sight.
      if (drag.x - box.left < 20) element.scrollLeft -= 8;
      else if (box.right - drag.x < 20) element.scrollLeft += 8;
      if (drag.y - box.top < 20) element.scrollTop -= 8;
      else if (box.bottom - drag.y < 20) element.scrollTop += 8;
      const visible = [...element.querySelectorAll<HTMLElement>('[data-entry]')].filter(
        (entry) => entry.getClientRects().length > 0,
      );
      found = {
        area: element.dataset.area as ToolbarArea,
        index: dropIndex(
          visible.map((entry) => entry.getBoundingClientRect()),
          drag.x,
          drag.y,
        ),
      };
      break;
    }
    drag.target = found;
    if (drag.moving) this.frame = requestAnimationFrame(this.track);
  };

  endDrag(apply: boolean): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
    const finished = this.drag;
    this.drag = null;
    if (apply && finished?.moving && finished.target) {
      void this.applyMove(finished.id, finished.target.area, finished.target.index);
    }
  }

  dispose(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
  }
}
