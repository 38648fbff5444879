import { fireEvent, render, screen } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import ResizeHandle from './ResizeHandle.svelte';
import { DragEnd, ResizeDrag, keyResizeStep, type FrameScheduler } from './resizeDrag';

function manualFrames() {
  const callbacks = new Map<number, () => void>();
  let next = 1;
  const frames: FrameScheduler = {
    request(callback) {
      callbacks.set(next, callback);
      return next++;
    },
    cancel(handle) {
      callbacks.delete(handle);
    },
  };
  const runFrame = () => {
    const due = [...callbacks.values()];
    callbacks.clear();
    for (const callback of due) callback();
  };
  return { frames, runFrame };
}

describe('ResizeDrag', () => {
  it('passes many small moves on as a few sums adding up to the whole', () => {
    const { frames, runFrame } = manualFrames();
    const sums: number[] = [];
    const drag = new ResizeDrag(0, (delta) => sums.push(delta), frames);
    for (let x = 1; x <= 100; x++) {
      drag.move(x);
      if (x % 30 === 0) runFrame();
    }
    drag.end(DragEnd.Deliver);
    expect(sums).toEqual([30, 30, 30, 10]);
  });

  it('drops the rest when the handle goes away mid-drag', () => {
    const { frames } = manualFrames();
    const onResize = vi.fn();
    const drag = new ResizeDrag(10, onResize, frames);
    drag.move(50);
    drag.end(DragEnd.Drop);
    expect(onResize).not.toHaveBeenCalled();
  });

  it.each([
    ['ArrowLeft', false, -16],
    ['ArrowRight', false, 16],
    ['ArrowLeft', true, -32],
    ['ArrowRight', true, 32],
    ['ArrowUp', false, null],
  ])('%s with shift %s -> %o', (key, shift, expected) => {
    expect(keyResizeStep(key, shift)).toBe(expected);
  });
});

describe('ResizeHandle', () => {
  it('with a value it is a focusable separator that reports arrow keys', async () => {
    const onResize = vi.fn();
    render(ResizeHandle, {
      props: {
        onResize,
        value: 220,
        min: 160,
        max: 500,
        controls: 'outline',
        label: 'Resize outline',
      },
    });
    const handle = screen.getByRole('separator');
    expect(handle).toHaveAttribute('tabindex', '0');
    expect(handle).toHaveAttribute('aria-valuenow', '220');
    expect(handle).toHaveAttribute('aria-controls', 'outline');
    await fireEvent.keyDown(handle, { key: 'ArrowLeft', shiftKey: true });
    expect(onResize).toHaveBeenCalledWith(-32);
  });

  it('without a value it ignores the keyboard and is not focusable', async () => {
    const onResize = vi.fn();
    const { container } = render(ResizeHandle, { props: { onResize } });
    const handle = container.querySelector('.resize-handle')!;
    expect(handle).not.toHaveAttribute('tabindex');
    await fireEvent.keyDown(handle, { key: 'ArrowLeft' });
    expect(onResize).not.toHaveBeenCalled();
  });

  it('marks the body while dragging and delivers the movement on release', async () => {
    const onResize = vi.fn();
    const { container, unmount } = render(ResizeHandle, { props: { onResize } });
    const handle = container.querySelector('.resize-handle')!;
    await fireEvent.mouseDown(handle, { clientX: 100, button: 0 });
    expect(document.body).toHaveClass('resizing');
    await fireEvent.mouseMove(window, { clientX: 140 });
    await fireEvent.mouseUp(window, { clientX: 140 });
    expect(document.body).not.toHaveClass('resizing');
    expect(onResize.mock.calls.reduce((sum, [delta]) => sum + (delta as number), 0)).toBe(40);
    unmount();
  });

  it('cleans up when destroyed during a drag', async () => {
    const onResize = vi.fn();
    const { container, unmount } = render(ResizeHandle, { props: { onResize } });
    await fireEvent.mouseDown(container.querySelector('.resize-handle')!, {
      clientX: 0,
      button: 0,
    });
    unmount();
    expect(document.body).not.toHaveClass('resizing');
    await fireEvent.mouseMove(window, { clientX: 50 });
    expect(onResize).not.toHaveBeenCalled();
  });
});
