// The windowed list's glue: the window follows the box's scroll, and measured heights replace
// estimates without moving the row the user is looking at.
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { VirtualWindow } from './virtualWindow.svelte';

type Callback = (entries: Array<{ target: Element; borderBoxSize?: unknown }>) => void;
const observers: Callback[] = [];

class FakeResizeObserver {
  constructor(callback: Callback) {
    observers.push(callback);
  }
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
}

// `laidOut`: a read pulls the position back inside a content that got shorter, as a layout does.
function box(height: number, content: () => number, laidOut = false): HTMLElement {
  const element = document.createElement('div');
  Object.defineProperty(element, 'clientHeight', { get: () => height });
  Object.defineProperty(element, 'scrollHeight', { get: content });
  let top = 0;
  const inside = (value: number) => Math.max(0, Math.min(value, content() - height));
  Object.defineProperty(element, 'scrollTop', {
    get: () => (laidOut ? (top = inside(top)) : top),
    set: (value: number) => (top = inside(value)),
  });
  return element;
}

function row(key: string, height: number): { target: Element; borderBoxSize: unknown } {
  const element = document.createElement('div');
  element.dataset.rowKey = key;
  return { target: element, borderBoxSize: [{ blockSize: height }] };
}

const keys = Array.from({ length: 100 }, (_, i) => `r${i}`);

beforeEach(() => {
  observers.length = 0;
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
});

afterEach(() => vi.unstubAllGlobals());

describe('VirtualWindow', () => {
  it('follows the scroll and keeps the top row in place when rows above it are measured', async () => {
    const view = new VirtualWindow(
      () => keys,
      () => 50,
    );
    const scroller = box(200, () => view.offsets[keys.length]!);
    const detach = view.attach(scroller);
    scroller.scrollTop = 1000;
    scroller.dispatchEvent(new Event('scroll'));
    flushSync();
    expect(view.win.anchor).toBe(20);
    expect(view.win.start).toBe(10);

    // The observer of the rows is the first one made; rows 10 to 19 turn out 30 px taller.
    observers[0]!(Array.from({ length: 10 }, (_, i) => row(`r${10 + i}`, 80)));
    await vi.waitFor(() => expect(scroller.scrollTop).toBe(1300));
    expect(view.offsets[20]).toBe(1300);
    expect(view.win.anchor).toBe(20);

    // Heights within rounding are no change.
    observers[0]!([row('r20', 50.3)]);
    await new Promise((resolve) => setTimeout(resolve, 40));
    expect(scroller.scrollTop).toBe(1300);
    detach();
    view.destroy();
  });
});

describe('VirtualWindow pinned to the bottom', () => {
  it('stays at the end when its own scroll there is pulled back by the redraw and rows then grow', async () => {
    const view = new VirtualWindow(
      () => keys,
      () => 50,
    );
    // The box's content as the page draws it: spacers at the layout's offsets, drawn rows at
    // their real height, which differs from the layout until the row is measured.
    const real = new Map<string, number>();
    const content = () => {
      const { top, indices, gaps, bottom } = view.drawn;
      let sum = top + bottom;
      indices.forEach((index, i) => {
        const laid = view.offsets[index + 1]! - view.offsets[index]!;
        sum += (gaps[i] ?? 0) + (real.get(keys[index]!) ?? laid);
      });
      return sum;
    };
    const scroller = box(200, content, true);
    const maxScroll = () => content() - 200;
    const detach = view.attach(scroller);
    flushSync();
    // The first drawn row of the end is taller than laid out: not measured yet.
    real.set('r86', 80);
    // Dragged to the end, and again once the end's rows are drawn.
    for (let i = 0; i < 2; i++) {
      scroller.scrollTop = 1e9;
      scroller.dispatchEvent(new Event('scroll'));
      flushSync();
    }
    expect(scroller.scrollTop).toBe(maxScroll());
    expect(view.drawn.indices[0]).toBe(86);

    // A row near the end grows; keeping the end in view scrolls down, which moves the window
    // past r86: its spacer is shorter than its row was, and the position is pulled back.
    real.set('r97', 90);
    observers[0]!([row('r97', 90)]);
    await vi.waitFor(() => expect(view.drawn.indices[0]).toBe(87));
    await new Promise((resolve) => setTimeout(resolve, 20));
    flushSync();
    expect(scroller.scrollTop).toBe(maxScroll());
    // The last rows gain a line before that pull's scroll event, which comes a frame later.
    real.set('r98', 80);
    real.set('r99', 80);
    scroller.dispatchEvent(new Event('scroll'));
    flushSync();
    observers[0]!([row('r98', 80), row('r99', 80)]);
    await vi.waitFor(() => expect(scroller.scrollTop).toBe(maxScroll()));
    expect(maxScroll()).toBe(view.offsets[keys.length]! - 200);
    detach();
    view.destroy();
  });
});

describe('VirtualWindow offsets', () => {
  // Every offset is the sum of the rows above it, each at its measured height or else its
  // estimate, however the measurements, key changes and estimate changes were interleaved.
  // Estimated a row at a time, or all at once; lists reordered whole or grown at the end too,
  // as a whole list after its first screen.
  it.each([false, true])(
    'match a sum over every row after any sequence of measurements and list changes (estimated at once: %s)',
    (atOnce) => {
      // A seeded mulberry32: the same sequence every run.
      let seed = 7;
      const random = (n: number) => {
        seed = (seed + 0x6d2b79f5) | 0;
        let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
        t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
        return Math.floor((((t ^ (t >>> 14)) >>> 0) / 4294967296) * n);
      };
      let next = 0;
      class Source {
        list: string[] = $state.raw(Array.from({ length: 300 }, () => `k${next++}`));
        base = $state(40);
      }
      const source = new Source();
      const estimate = (index: number) => source.base + (index % 3);
      const view = new VirtualWindow(
        () => source.list,
        estimate,
        null,
        atOnce ? (count) => Float64Array.from({ length: count }, (_, i) => estimate(i)) : null,
      );
      const measured = new Map<string, number>();
      const scroller = box(400, () => view.offsets[source.list.length]!);
      const detach = view.attach(scroller);

      // Rows with a height the list can measure, put in the box as drawn rows are.
      const draw = (rows: Array<[string, number]>) => {
        scroller.replaceChildren();
        for (const [key, height] of rows) {
          const element = document.createElement('div');
          element.dataset.rowKey = key;
          Object.defineProperty(element, 'offsetHeight', { get: () => height });
          scroller.append(element);
        }
      };
      const expected = () => {
        const sums = [0];
        source.list.forEach((key, i) => sums.push(sums[i]! + (measured.get(key) ?? estimate(i))));
        return sums;
      };

      for (let step = 0; step < 400; step++) {
        const what = random(12);
        if (what < 5) {
          // Measure a few rows: mostly in the window, now and then far from it.
          const rows: Array<[string, number]> = [];
          for (let n = random(4) + 1; n > 0; n--) {
            const inWindow = random(4) > 0;
            const index = inWindow
              ? Math.min(
                  source.list.length - 1,
                  view.win.start + random(Math.max(1, view.win.end - view.win.start)),
                )
              : random(source.list.length);
            const key = source.list[index]!;
            const height = 20 + random(80);
            rows.push([key, height]);
            measured.set(key, height);
          }
          draw(rows);
          view.measureDrawn();
        } else if (what === 5) {
          const at = random(source.list.length);
          source.list = [...source.list.slice(0, at), `k${next++}`, ...source.list.slice(at)];
        } else if (what === 6 && source.list.length > 1) {
          const at = random(source.list.length);
          source.list = source.list.filter((_, i) => i !== at);
        } else if (what === 7) {
          source.base = 30 + random(40);
        } else if (what === 8) {
          scroller.scrollTop = random(Math.max(1, view.offsets[source.list.length]! - 400));
          scroller.dispatchEvent(new Event('scroll'));
        } else if (what === 9) {
          view.forgetHeights();
          measured.clear();
        } else if (what === 10) {
          // Reordered: every measured row moved, or a few when a block is swapped.
          source.list =
            random(2) === 0
              ? [...source.list].reverse()
              : [...source.list.slice(3, 6), ...source.list.slice(0, 3), ...source.list.slice(6)];
        } else {
          source.list = [...source.list, ...Array.from({ length: 40 }, () => `k${next++}`)];
        }
        flushSync();
        expect(Array.from(view.offsets), `after step ${step}`).toEqual(expected());
      }
      detach();
      view.destroy();
    },
  );
});

describe('VirtualWindow focus', () => {
  // A row element in the box, focusable, as the lists draw them.
  const drawRow = (scroller: HTMLElement, key: string): HTMLElement => {
    const wrap = document.createElement('div');
    wrap.dataset.rowKey = key;
    const row = document.createElement('div');
    row.className = 'row';
    row.tabIndex = 0;
    wrap.append(row);
    scroller.append(wrap);
    return row;
  };

  it('keeps the focused row drawn wherever the box scrolls, and lets it go once the focus leaves', async () => {
    const view = new VirtualWindow(
      () => keys,
      () => 50,
    );
    const scroller = box(200, () => view.offsets[keys.length]!);
    document.body.append(scroller);
    const detach = view.attach(scroller);
    drawRow(scroller, 'r3').focus();
    flushSync();
    for (const top of [0, 2000, 4800, 0]) {
      scroller.scrollTop = top;
      scroller.dispatchEvent(new Event('scroll'));
      flushSync();
      expect(view.drawn.indices, `scrolled to ${top}`).toContain(3);
    }
    scroller.scrollTop = 4800;
    scroller.dispatchEvent(new Event('scroll'));
    flushSync();
    expect(view.win.start).toBeGreaterThan(3);
    expect(view.drawn.indices[0]).toBe(3);

    const outside = document.createElement('button');
    document.body.append(outside);
    outside.focus();
    await Promise.resolve();
    flushSync();
    expect(view.drawn.indices).not.toContain(3);
    detach();
    view.destroy();
    scroller.remove();
    outside.remove();
  });

  it('moves the focus with the keys to a row it draws and scrolls to', async () => {
    const view = new VirtualWindow(
      () => keys,
      () => 50,
      { focusable: (index) => index % 10 !== 0, target: '.row' },
    );
    const scroller = box(200, () => view.offsets[keys.length]!);
    document.body.append(scroller);
    const detach = view.attach(scroller);
    // The page draws whatever the window says, as the lists' templates do.
    const redraw = () => {
      for (const wrap of [...scroller.children] as HTMLElement[]) {
        if (!view.drawn.indices.includes(keys.indexOf(wrap.dataset.rowKey!))) wrap.remove();
      }
      for (const index of view.drawn.indices) {
        if (![...scroller.children].some((e) => (e as HTMLElement).dataset.rowKey === keys[index]))
          drawRow(scroller, keys[index]!);
      }
    };
    flushSync();
    redraw();
    const focusedKey = () =>
      (document.activeElement as HTMLElement | null)?.parentElement?.dataset.rowKey;
    const pressOn = async (key: string) => {
      const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      document.activeElement!.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
      flushSync();
      redraw();
      await vi.waitFor(() => expect(focusedKey()).not.toBeUndefined());
      await new Promise((resolve) => setTimeout(resolve, 0));
      flushSync();
      redraw();
    };
    (scroller.querySelector('[data-row-key="r1"] .row') as HTMLElement).focus();
    await pressOn('End');
    expect(focusedKey()).toBe('r99');
    expect(scroller.scrollTop).toBe(100 * 50 - 200);
    await pressOn('ArrowUp');
    expect(focusedKey()).toBe('r98');
    await pressOn('Home');
    expect(focusedKey()).toBe('r1');
    expect(scroller.scrollTop).toBe(0);
    // Row 10 takes no focus: ArrowDown from 9 goes to 11.
    for (let i = 0; i < 8; i++) await pressOn('ArrowDown');
    expect(focusedKey()).toBe('r9');
    await pressOn('ArrowDown');
    expect(focusedKey()).toBe('r11');
    expect(view.keyed).toBe('r11');
    // Focus moved by a click on another row ends the keyboard's row.
    (scroller.querySelector('[data-row-key="r12"] .row') as HTMLElement).focus();
    flushSync();
    expect(view.keyed).toBeNull();
    detach();
    view.destroy();
    scroller.remove();
  });
});
