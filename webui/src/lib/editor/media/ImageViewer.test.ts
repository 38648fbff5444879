import { fireEvent, render, screen } from '@testing-library/svelte';
import { expect, it, vi } from 'vitest';
import ImageViewer from './ImageViewer.svelte';
import { imageViewerAvailable } from './imageViewer';

function touches(points: [number, number][]) {
  return points.map(([clientX, clientY], identifier) => ({ clientX, clientY, identifier }));
}

function touch(target: Element, type: string, now: [number, number][], changed = now) {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.assign(event, { touches: touches(now), changedTouches: touches(changed) });
  target.dispatchEvent(event);
}

it('is offered on Android only', () => {
  expect(imageViewerAvailable({ android: true })).toBe(true);
  expect(imageViewerAvailable({ android: false })).toBe(false);
});

it('names itself after the image, takes the focus and closes on Escape', async () => {
  const onclose = vi.fn();
  render(ImageViewer, { src: 'asset://localhost/%2Fa.png', alt: 'Harbour', onclose });
  const dialog = screen.getByRole('dialog', { name: 'Image viewer: Harbour' });
  expect(document.activeElement).toBe(dialog);
  expect(screen.getByRole('button', { name: 'Reset zoom, currently 100%' })).toBeDisabled();
  expect(screen.getByText('Zoom 100%')).toBeInTheDocument();
  await fireEvent.keyDown(dialog, { key: 'Escape' });
  await fireEvent.click(screen.getByRole('button', { name: 'Close image viewer' }));
  expect(onclose).toHaveBeenCalledTimes(2);
});

it('pinches up to 5× and no further, then resets through the button', async () => {
  render(ImageViewer, { src: 'a.png', onclose: () => {} });
  const dialog = screen.getByRole('dialog', { name: 'Image viewer' });
  touch(dialog, 'touchstart', [
    [100, 100],
    [110, 100],
  ]);
  touch(dialog, 'touchmove', [
    [0, 100],
    [400, 100],
  ]);
  await Promise.resolve();
  const reset = await screen.findByRole('button', { name: 'Reset zoom, currently 500%' });
  expect(reset).toBeEnabled();
  await fireEvent.click(reset);
  expect(screen.getByRole('button', { name: 'Reset zoom, currently 100%' })).toBeDisabled();
});

it('zooms to 2× on a double tap and back on the next', async () => {
  render(ImageViewer, { src: 'a.png', onclose: () => {} });
  const dialog = screen.getByRole('dialog');
  const tap = () => {
    touch(dialog, 'touchstart', [[50, 50]]);
    touch(dialog, 'touchend', [], [[50, 50]]);
  };
  tap();
  tap();
  expect(await screen.findByText('Zoom 200%')).toBeInTheDocument();
  tap();
  tap();
  expect(await screen.findByText('Zoom 100%')).toBeInTheDocument();
});
