import { describe, expect, it } from 'vitest';
import { MobileHistory, type HistoryLike, type MobileView } from './mobileHistory';

// A platform history with a cursor: pushes drop the forward entries, `go` moves the cursor and
// delivers one pop for the whole jump, as browsers do.
class FakeHistory implements HistoryLike {
  entries: unknown[] = [{ initial: true }];
  index = 0;
  onPop: (state: unknown) => void = () => {};
  get state(): unknown {
    return this.entries[this.index];
  }
  pushState(state: unknown): void {
    this.entries.splice(this.index + 1);
    this.entries.push(state);
    this.index += 1;
  }
  replaceState(state: unknown): void {
    this.entries[this.index] = state;
  }
  go(delta: number): void {
    this.index = Math.max(0, Math.min(this.entries.length - 1, this.index + delta));
    this.onPop(this.state);
  }
  back(): void {
    this.go(-1);
  }
}

function setup(options: { tablet?: boolean; overlays?: number } = {}) {
  const history = new FakeHistory();
  let view: MobileView = 'sidebar';
  let overlays = options.overlays ?? 0;
  let current = true;
  const log: string[] = [];
  const nav = new MobileHistory({
    history,
    isCurrent: () => current,
    isTablet: () => options.tablet === true,
    view: () => view,
    setView: (next) => {
      view = next;
      log.push(`view ${next}`);
      nav.viewChanged(next);
    },
    showTabletNav: () => log.push('nav shown'),
    closeOverlays: () => {
      if (overlays === 0) return false;
      overlays = 0;
      log.push('overlays closed');
      return true;
    },
  });
  history.onPop = (state) => nav.popped(state);
  const show = (next: MobileView) => {
    view = next;
    nav.viewChanged(next);
  };
  return {
    history,
    nav,
    log,
    show,
    view: () => view,
    depths: () => history.entries.map((e) => (e as { depth?: number }).depth),
    setCurrent: (flag: boolean) => (current = flag),
    openOverlay: () => (overlays = 1),
  };
}

describe('MobileHistory', () => {
  it('replaces the first entry and pushes one entry per level opened', () => {
    const t = setup();
    expect(t.history.entries).toEqual([{ mobileView: 'sidebar', depth: 0 }]);
    t.show('editor');
    expect(t.history.entries).toEqual([
      { mobileView: 'sidebar', depth: 0 },
      { mobileView: 'notelist', depth: 1 },
      { mobileView: 'editor', depth: 2 },
    ]);
    expect(t.history.index).toBe(2);
  });

  it('walks back from the editor to the list and then to the sidebar', () => {
    const t = setup();
    t.show('notelist');
    t.show('editor');
    t.history.back();
    expect(t.view()).toBe('notelist');
    t.history.back();
    expect(t.view()).toBe('sidebar');
    // Opening again pushes fresh entries rather than stacking on stale ones.
    t.show('notelist');
    expect(t.depths()).toEqual([0, 1]);
  });

  it('goes back in the history itself when the page returns to a shallower view, and ignores that pop', () => {
    const t = setup();
    t.show('editor');
    t.log.length = 0;
    // Settings stays open: the pop this causes is not a back gesture.
    t.openOverlay();
    t.show('sidebar');
    expect(t.history.index).toBe(0);
    expect(t.view()).toBe('sidebar');
    expect(t.log).toEqual(['nav shown']);
    // The next gesture is the user's again: it closes Settings first, then goes back.
    t.show('notelist');
    t.history.back();
    expect(t.log).toContain('overlays closed');
    expect(t.view()).toBe('notelist');
    t.history.back();
    expect(t.view()).toBe('sidebar');
  });

  it('a back gesture with an overlay open only closes the overlay', () => {
    const t = setup();
    t.show('editor');
    t.openOverlay();
    t.history.back();
    expect(t.view()).toBe('editor');
    expect(t.log).toContain('overlays closed');
    expect(t.history.state).toEqual({ mobileView: 'editor', depth: 2 });
    t.history.back();
    expect(t.view()).toBe('notelist');
  });

  it('on a tablet a pop to the list level while the editor is shown returns to the sidebar', () => {
    const t = setup({ tablet: true });
    t.show('notelist');
    t.show('editor');
    t.history.back();
    expect(t.view()).toBe('sidebar');
  });

  it('ignores pops while the page is not current', () => {
    const t = setup();
    t.show('editor');
    t.setCurrent(false);
    t.history.back();
    expect(t.view()).toBe('editor');
  });

  it.each<[MobileView, MobileView, boolean]>([
    ['sidebar', 'notelist', true],
    ['notelist', 'editor', false],
    ['editor', 'notelist', true],
    ['notelist', 'notelist', false],
  ])('from %s to %s shows the tablet navigation: %s', (from, to, shown) => {
    const t = setup();
    t.show(from);
    t.log.length = 0;
    t.show(to);
    expect(t.log.includes('nav shown')).toBe(shown);
  });

  it('reads a missing depth as the sidebar', () => {
    const t = setup();
    t.show('editor');
    t.nav.popped(null);
    expect(t.view()).toBe('sidebar');
  });
});
