// The back gesture of phones and tablets walks the three stacked views through the platform
// history: one entry per level, so "back" from the editor shows the list and then the sidebar.
export type MobileView = 'sidebar' | 'notelist' | 'editor';

const DEPTH: Record<MobileView, number> = { sidebar: 0, notelist: 1, editor: 2 };
const LEVELS: MobileView[] = ['sidebar', 'notelist', 'editor'];

/** The parts of `window.history` the navigation uses. */
export interface HistoryLike {
  readonly state: unknown;
  pushState(state: unknown, unused: string): void;
  replaceState(state: unknown, unused: string): void;
  go(delta: number): void;
}

export interface MobileHistoryHost {
  history: HistoryLike;
  isCurrent(): boolean;
  isTablet(): boolean;
  view(): MobileView;
  setView(view: MobileView): void;
  /** Shows the tablet navigation (clears and stores its hidden flag). */
  showTabletNav(): void;
  /** Closes every open overlay (note menu, Settings, Info, search, palette); true if one was open. */
  closeOverlays(): boolean;
}

function depthOf(state: unknown): number {
  const depth = (state as { depth?: unknown } | null)?.depth;
  return typeof depth === 'number' && Number.isFinite(depth) ? depth : 0;
}

export class MobileHistory {
  private depth = 0;
  private previous: MobileView;
  private ownPops = 0;
  private fromPop = false;

  constructor(private readonly host: MobileHistoryHost) {
    host.history.replaceState({ mobileView: 'sidebar', depth: 0 }, '');
    this.previous = host.view();
  }

  /** Follows a change of the shown view. */
  viewChanged(view: MobileView): void {
    const previous = this.previous;
    this.previous = view;
    if (view !== 'editor' && view !== previous) this.host.showTabletNav();
    if (this.fromPop) {
      this.fromPop = false;
      return;
    }
    const next = DEPTH[view];
    if (next > this.depth) {
      for (let level = this.depth + 1; level <= next; level += 1) {
        this.host.history.pushState({ mobileView: LEVELS[level], depth: level }, '');
      }
    } else if (next < this.depth) {
      this.ownPops += 1;
      this.host.history.go(next - this.depth);
    }
    this.depth = next;
  }

  /** Handles a `popstate` of the window. */
  popped(state: unknown): void {
    if (!this.host.isCurrent()) return;
    if (this.ownPops > 0) {
      this.ownPops -= 1;
      return;
    }
    if (this.host.closeOverlays()) {
      // The gesture only closed what lay on top: the entry it used comes back.
      this.host.history.pushState({ mobileView: this.host.view(), depth: this.depth }, '');
      return;
    }
    this.depth = depthOf(state);
    let view: MobileView;
    if (this.host.isTablet() && this.depth === 1 && this.host.view() === 'editor') view = 'sidebar';
    else view = this.depth <= 0 ? 'sidebar' : this.depth === 1 ? 'notelist' : 'editor';
    if (view === this.host.view()) return;
    this.fromPop = true;
    this.host.setView(view);
  }
}
