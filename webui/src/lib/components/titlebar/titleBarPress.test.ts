import { describe, expect, it } from 'vitest';
import { titleBarPress } from './titleBarPress';

const at = (time: number, extra: Partial<Parameters<typeof titleBarPress>[0]> = {}) => ({
  button: 0,
  x: 100,
  y: 15,
  time,
  onControl: false,
  ...extra,
});

describe('title bar presses', () => {
  it('drags, maximises on the second quick press, and drags again on the third', () => {
    let last = 0;
    const actions = [1000, 1200, 1350].map((time) => {
      const r = titleBarPress(at(time), false, last);
      last = r.lastDragAt;
      return r.action;
    });
    expect(actions).toEqual(['drag', 'toggle-maximize', 'drag']);
  });

  it.each([
    [{ button: 2 }, false, 'none'],
    [{ onControl: true }, false, 'none'],
    [{ x: 3 }, false, 'none'],
    [{ y: 5 }, false, 'none'],
    [{ y: 5 }, true, 'drag'],
  ])('%j with maximised %s does %s', (extra, maximized, action) => {
    expect(titleBarPress(at(1000, extra), maximized, 0).action).toBe(action);
  });

  it('a slow second press starts another drag', () => {
    expect(titleBarPress(at(1300), false, 1000).action).toBe('drag');
  });
});
