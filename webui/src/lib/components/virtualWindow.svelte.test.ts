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

function box(height: number, content: () => number): HTMLElement {
  const element = document.createElement('div');
  Object.defineProperty(element, 'clientHeight', { get: () => height });
  Object.defineProperty(element, 'scrollHeight', { get: content });
  let top = 0;
  Object.defineProperty(element, 'scrollTop', {
    get: () => top,
    set: (value: number) => (top = Math.max(0, Math.min(value, content() - height))),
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
