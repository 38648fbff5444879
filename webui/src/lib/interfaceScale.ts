// The interface scale: on the desktop the web view's zoom factor, on Android a rewritten
// viewport. Independent of the editor font size.
import { android } from '$lib/platform';
import { currentWindow, errorText } from '$lib/shell';

/** One step of the scale choice. */
export interface ScaleStep {
  label: string;
  factor: number;
}

/** Steps offered on the desktop. */
export const DESKTOP_SCALE_STEPS: readonly ScaleStep[] = [
  { label: '80%', factor: 0.8 },
  { label: '90%', factor: 0.9 },
  { label: '100%', factor: 1 },
  { label: '125%', factor: 1.25 },
  { label: '150%', factor: 1.5 },
  { label: '175%', factor: 1.75 },
  { label: '200%', factor: 2 },
];

const ANDROID_SCALE_STEPS: readonly ScaleStep[] = [
  { label: '100%', factor: 1 },
  { label: '115%', factor: 1.15 },
  { label: '125%', factor: 1.25 },
  { label: '140%', factor: 1.4 },
];

/** The largest factor a device allows: its shorter screen side over 290 CSS pixels, at least 1. */
export function deviceScaleLimit(shorterSide: number): number {
  return Math.max(1, shorterSide / 290);
}

/** Android steps not above the device limit. */
export function androidScaleSteps(limit: number): ScaleStep[] {
  return ANDROID_SCALE_STEPS.filter((step) => step.factor <= limit);
}

/** The default scale of a platform. */
export function defaultScale(isAndroid: boolean): number {
  return isAndroid ? 1.15 : 1;
}

/** The default scale here. */
export const DEFAULT_SCALE = defaultScale(android);

/** What the scale needs from its surroundings; tests give their own. */
export interface ScaleHost {
  android: boolean;
  setZoom(factor: number): Promise<unknown>;
  window: Window;
}

/** The viewport content for a requested factor within the device limit. */
export function viewportContent(factor: number, win: Window): string {
  const visual = win.visualViewport;
  const width = visual ? Math.round(visual.width * visual.scale) : win.screen.width;
  const limit = deviceScaleLimit(Math.min(win.screen.width, win.screen.height));
  const effective = Math.min(factor, limit, Math.max(1, width / 290));
  const cssWidth = Math.floor(width / effective);
  return `width=${cssWidth}, initial-scale=${effective}, minimum-scale=${effective}, maximum-scale=${effective}, user-scalable=no, viewport-fit=cover`;
}

/** Makes the scale controller of one window. */
export function createInterfaceScale(host: ScaleHost) {
  let lastFactor = defaultScale(host.android);
  let resizeInstalled = false;

  function rewriteViewport(): void {
    const meta = host.window.document.querySelector<HTMLMetaElement>('meta[name="viewport"]');
    if (!meta) return;
    const content = viewportContent(lastFactor, host.window);
    if (meta.getAttribute('content') !== content) meta.setAttribute('content', content);
  }

  return {
    /** The factor last requested. */
    get current(): number {
      return lastFactor;
    },
    /** Applies a factor; a failure is logged and the previous zoom stays. */
    async apply(factor: number): Promise<void> {
      if (host.android) {
        lastFactor = factor;
        rewriteViewport();
        if (!resizeInstalled) {
          resizeInstalled = true;
          host.window.addEventListener('resize', rewriteViewport);
        }
        return;
      }
      try {
        await host.setZoom(factor);
        lastFactor = factor;
      } catch (error) {
        console.error('Failed to apply interface scale:', errorText(error));
      }
    },
  };
}

const scale = createInterfaceScale({
  android,
  setZoom: (factor) => currentWindow.setZoom(factor),
  window: typeof window !== 'undefined' ? window : (undefined as unknown as Window),
});

/** Applies the interface scale to this window. */
export function applyInterfaceScale(factor: number): Promise<void> {
  return scale.apply(factor);
}

/** The scale steps this platform offers. */
export function scaleSteps(): ScaleStep[] {
  if (!android) return [...DESKTOP_SCALE_STEPS];
  const side = Math.min(window.screen.width, window.screen.height);
  return androidScaleSteps(deviceScaleLimit(side));
}
