import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { scrollWithin } from './revealMarks';

// A scrolling body whose content moves under the target as blocks above it are drawn: the target
// sits at `place()` in the content, the body's frame starts at 0.
function scene(place: () => number) {
  const body = document.createElement('div');
  const content = document.createElement('div');
  content.className = 'ProseMirror';
  const target = document.createElement('h2');
  content.append(target);
  body.append(content);
  document.body.append(body);
  let scrollTop = 0;
  Object.defineProperty(body, 'scrollTop', {
    get: () => scrollTop,
    set: (value: number) => (scrollTop = Math.max(0, value)),
  });
  Object.defineProperty(body, 'scrollHeight', { get: () => place() + 2000 });
  Object.defineProperty(body, 'clientHeight', { get: () => 400 });
  body.scrollTo = ((options: ScrollToOptions) => (body.scrollTop = options.top ?? 0)) as never;
  body.getBoundingClientRect = () => ({ top: 0, height: 400, bottom: 400 }) as DOMRect;
  target.getBoundingClientRect = () => {
    const top = place() - scrollTop;
    return { top, height: 20, bottom: top + 20 } as DOMRect;
  };
  return { body, target, top: () => target.getBoundingClientRect().top };
}

describe('scrollWithin', () => {
  // The observers made, as the window would call them once a layout changed their elements.
  let observers: { callback: () => void; watched: Set<Element> }[] = [];
  const resized = () => {
    for (const observer of observers) if (observer.watched.size) observer.callback();
  };

  beforeEach(() => {
    observers = [];
    vi.useFakeTimers();
    vi.stubGlobal(
      'ResizeObserver',
      class {
        private readonly entry: { callback: () => void; watched: Set<Element> };
        constructor(callback: () => void) {
          this.entry = { callback, watched: new Set() };
          observers.push(this.entry);
        }
        observe(element: Element) {
          this.entry.watched.add(element);
        }
        disconnect() {
          this.entry.watched.clear();
        }
      },
    );
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    document.body.replaceChildren();
  });

  test('follows a target that blocks drawn late push down, however late they come', () => {
    let drawn = 0;
    // Blocks above it are drawn a few at a time; on a loaded machine the last come seconds on.
    const { body, target, top } = scene(() => 5000 + 40 * drawn);
    scrollWithin(body, target, 'start');
    for (let i = 0; i < 12; i++) {
      vi.advanceTimersByTime(i < 6 ? 16 : 3000);
      drawn += 1;
      resized();
      expect(top()).toBe(0);
    }
    expect(body.scrollTop).toBe(5000 + 40 * 12);
  });

  test('follows the element that marks the target now, when it is drawn again', () => {
    let drawn = 0;
    const { body, target, top } = scene(() => 5000 + 40 * drawn);
    let current: Element = target;
    scrollWithin(body, () => current, 'center');
    const again = target.cloneNode() as HTMLElement;
    again.getBoundingClientRect = () => {
      const at = 5000 + 40 * drawn + 300 - body.scrollTop;
      return { top: at, height: 20, bottom: at + 20 } as DOMRect;
    };
    target.replaceWith(again);
    current = again;
    drawn = 3;
    resized();
    expect(again.getBoundingClientRect().top).toBe(190);
  });

  test.each([
    ['scrolls by the wheel', (body: HTMLElement) => body.dispatchEvent(new Event('wheel'))],
    ['presses a key', (body: HTMLElement) => body.dispatchEvent(new Event('keydown'))],
    [
      'drags the scroll bar',
      (body: HTMLElement) => {
        body.dispatchEvent(new Event('pointerdown'));
        body.scrollTop = 100;
      },
    ],
  ])('lets go once the user %s', (_how, act) => {
    let drawn = 0;
    const { body, target } = scene(() => 5000 + 40 * drawn);
    scrollWithin(body, target, 'start');
    drawn += 1;
    resized();
    act(body);
    const at = body.scrollTop;
    for (let i = 0; i < 30; i++) {
      drawn += 1;
      resized();
    }
    expect(body.scrollTop).toBe(at);
  });

  test('puts the target at the centre and lets go after its time', () => {
    let drawn = 0;
    const { body, target, top } = scene(() => 3000 + 40 * drawn);
    scrollWithin(body, target, 'center');
    resized();
    expect(top()).toBe(190);
    vi.advanceTimersByTime(60_000);
    expect(observers.every((observer) => observer.watched.size === 0)).toBe(true);
    drawn = 5;
    resized();
    expect(top()).toBe(390);
  });
});
