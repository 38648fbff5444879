import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { releaseHold, scrollWithin } from './revealMarks';

// A scrolling body whose content moves under the target as blocks above it are drawn: the target
// sits at `place()` in the content, the body's frame starts at 0.
function scene(place: () => number) {
  const body = document.createElement('div');
  const target = document.createElement('h2');
  body.append(target);
  document.body.append(body);
  let scrollTop = 0;
  Object.defineProperty(body, 'scrollTop', {
    get: () => scrollTop,
    set: (value: number) => (scrollTop = Math.max(0, value)),
  });
  body.scrollTo = ((options: ScrollToOptions) => (body.scrollTop = options.top ?? 0)) as never;
  body.getBoundingClientRect = () => ({ top: 0, height: 400, bottom: 400 }) as DOMRect;
  target.getBoundingClientRect = () => {
    const top = place() - scrollTop;
    return { top, height: 20, bottom: top + 20 } as DOMRect;
  };
  return { body, target, top: () => target.getBoundingClientRect().top };
}

describe('scrollWithin', () => {
  let frames: FrameRequestCallback[] = [];
  const runFrames = (count: number) => {
    for (let i = 0; i < count; i++) {
      const due = frames;
      frames = [];
      for (const frame of due) frame(0);
    }
  };

  beforeEach(() => {
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (frame: FrameRequestCallback) => frames.push(frame));
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    document.body.replaceChildren();
  });

  test('follows a target that blocks drawn late push down, until it stays put', () => {
    let frame = 0;
    // Blocks above it are drawn a few at a time; on a loaded machine the last come many frames on.
    const { body, target, top } = scene(() => 5000 + 40 * Math.min(frame, 12));
    scrollWithin(body, target, 'start');
    for (let i = 0; i < 30; i++) {
      frame += 1;
      runFrames(1);
    }
    expect(top()).toBe(0);
  });

  test('lets go once the user scrolls', () => {
    let frame = 0;
    const { body, target } = scene(() => 5000 + 40 * Math.min(frame, 12));
    scrollWithin(body, target, 'start');
    frame += 1;
    runFrames(1);
    body.scrollTop = 100;
    for (let i = 0; i < 30; i++) {
      frame += 1;
      runFrames(1);
    }
    expect(body.scrollTop).toBe(100);
  });

  test('stops asking for frames once the target stays put', () => {
    const { body, target } = scene(() => 3000);
    scrollWithin(body, target, 'center');
    runFrames(100);
    expect(frames).toEqual([]);
    expect(target.getBoundingClientRect().top).toBe(190);
  });

  test('follows a target pushed down after a frame that came seconds late', () => {
    let drawn = 0;
    const { body, target, top } = scene(() => 5000 + 40 * drawn);
    const now = vi.spyOn(Date, 'now');
    let clock = 1_000;
    now.mockImplementation(() => clock);
    scrollWithin(body, target, 'start');
    runFrames(2);
    // On two loaded cores the page stood still for seconds, then the blocks took their height.
    clock += 13_000;
    drawn = 20;
    runFrames(1);
    expect(top()).toBe(0);
  });

  test('follows the element that marks the target now, when it is drawn anew', () => {
    let drawn = 0;
    const { body, target } = scene(() => 5000 + 40 * drawn);
    let current: Element = target;
    scrollWithin(body, () => current, 'center');
    const again = target.cloneNode() as HTMLElement;
    again.getBoundingClientRect = () => {
      const at = 5000 + 40 * drawn - body.scrollTop;
      return { top: at, height: 20, bottom: at + 20 } as DOMRect;
    };
    target.replaceWith(again);
    current = again;
    drawn = 3;
    runFrames(1);
    expect(again.getBoundingClientRect().top).toBe(190);
  });

  test.each([
    ['a key is pressed', () => window.dispatchEvent(new Event('keydown'))],
    [
      'the editor is clicked',
      (body: HTMLElement) => body.dispatchEvent(new Event('pointerdown', { bubbles: true })),
    ],
    [
      'the wheel turns',
      (body: HTMLElement) => body.dispatchEvent(new Event('wheel', { bubbles: true })),
    ],
    ['find closes', (body: HTMLElement) => releaseHold(body)],
    ['another scroll takes the body', (body: HTMLElement) => scrollWithin(body, null, 'start')],
    ['the pane scrolls far away itself', (body: HTMLElement) => (body.scrollTop = 0)],
  ])('lets go once %s', (_how, act) => {
    let drawn = 0;
    const { body, target } = scene(() => 5000 + 40 * drawn);
    scrollWithin(body, target, 'start');
    drawn = 1;
    runFrames(1);
    act(body);
    const at = body.scrollTop;
    drawn = 10;
    runFrames(30);
    expect(body.scrollTop).toBe(at);
    expect(frames).toEqual([]);
  });
});
