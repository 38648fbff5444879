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

it.each([
  [{ mobile: true, android: true, ios: false }, true],
  [{ mobile: true, android: false, ios: true }, false],
  [undefined, false],
])('follows the platform flags %o', async (flags, offered) => {
  vi.resetModules();
  window.__ORVELLE_PLATFORM__ = flags;
  try {
    const viewer = await import('./imageViewer');
    expect(viewer.imageViewerAvailable()).toBe(offered);
  } finally {
    delete window.__ORVELLE_PLATFORM__;
    vi.resetModules();
  }
});

it('opens over the window and goes away when closed', async () => {
  const { openImageViewer } = await import('./imageViewer');
  openImageViewer('a.png', 'Boat');
  const dialog = await screen.findByRole('dialog', { name: 'Image viewer: Boat' });
  await fireEvent.keyDown(dialog, { key: 'Escape' });
  await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
});

it.each([
  ['a click on the backdrop', (d: Element) => fireEvent.click(d), 1],
  ['Enter on the backdrop', (d: Element) => fireEvent.keyDown(d, { key: 'Enter' }), 1],
  ['Space on the backdrop', (d: Element) => fireEvent.keyDown(d, { key: ' ' }), 1],
  ['a click on the image', (d: Element) => fireEvent.click(d.querySelector('img')!), 0],
])('%s closes it %i time(s)', async (_name, act, calls) => {
  const onclose = vi.fn();
  render(ImageViewer, { src: 'a.png', onclose });
  await act(screen.getByRole('dialog'));
  expect(onclose).toHaveBeenCalledTimes(calls);
});

// A 400 × 300 picture in a 400 × 600 window.
function sized() {
  vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockImplementation(function (
    this: HTMLElement,
  ) {
    return this.tagName === 'IMG' ? 400 : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (
    this: HTMLElement,
  ) {
    return this.tagName === 'IMG' ? 300 : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(400);
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
}

const transform = (dialog: Element) =>
  (dialog.querySelector('img') as HTMLImageElement).style.transform;

it('keeps the image point under the fingers while a pinch moves along', async () => {
  sized();
  render(ImageViewer, { src: 'a.png', onclose: () => {} });
  const dialog = screen.getByRole('dialog');
  touch(dialog, 'touchstart', [
    [100, 300],
    [300, 300],
  ]);
  // Twice the distance, the midpoint 50 px right and down: the centre point follows it across
  // (down there is no room at 2×, so it stays).
  touch(dialog, 'touchmove', [
    [50, 350],
    [450, 350],
  ]);
  await Promise.resolve();
  expect(transform(dialog)).toBe('translate(50px, 0px) scale(2)');
});

it('does not move a fitting image at 1× and takes a dragged touch for no tap', async () => {
  sized();
  render(ImageViewer, { src: 'a.png', onclose: () => {} });
  const dialog = screen.getByRole('dialog');
  const drag = () => {
    touch(dialog, 'touchstart', [[100, 100]]);
    touch(dialog, 'touchmove', [[160, 140]]);
    touch(dialog, 'touchend', [], [[160, 140]]);
  };
  drag();
  drag();
  await Promise.resolve();
  expect(transform(dialog)).toBe('translate(0px, 0px) scale(1)');
  expect(screen.getByText('Zoom 100%')).toBeInTheDocument();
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
