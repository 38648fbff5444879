// The editor font size from the keyboard and the Ctrl+wheel, clamped, debounced into one
// save, and applied so the reader keeps their place.
import { get } from 'svelte/store';
import { setFontSize } from '$lib/commands';
import { errorText } from '$lib/shell';
import { appConfig } from '$lib/stores';
import { FONT_SIZE_MAX, FONT_SIZE_MIN } from '$lib/theme/fonts';

const DEFAULT_SIZE = 14;
/** Quiet time before a size is saved. */
export const FONT_SAVE_DELAY_MS = 150;

/** A size as applied: whole pixels within the range. */
export function clampFontSize(size: number): number {
  return Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, Math.round(size)));
}

/** What a Ctrl+wheel step does. */
export type WheelDecision = 'ignore' | 'increase' | 'decrease' | 'block';

/** Decides a wheel event: never let the web view zoom itself under Ctrl. */
export function wheelDecision(
  event: Pick<WheelEvent, 'ctrlKey' | 'metaKey' | 'deltaY'>,
  scrollChangesSize: boolean,
): WheelDecision {
  if (!event.ctrlKey && !event.metaKey) return 'ignore';
  if (!scrollChangesSize) return 'block';
  return event.deltaY < 0 ? 'increase' : 'decrease';
}

/** The size step a key asks for: +1, −1, "preferred", or nothing. */
export function fontKeyStep(
  event: Pick<KeyboardEvent, 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey' | 'key'>,
): 1 | -1 | 'preferred' | null {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return null;
  if (event.key === '+' || event.key === '=') return 1;
  if (event.key === '-' || event.key === '_') return -1;
  if (event.key === '0') return 'preferred';
  return null;
}

interface Anchor {
  scroller: HTMLElement;
  ratio: number;
  element: Element | null;
  offset: number;
}

function visible(element: Element | null): element is HTMLElement {
  return element instanceof HTMLElement && element.clientHeight > 0;
}

/** Records where the reader is in the editor. */
export function takeScrollAnchor(doc: Document = document): Anchor | null {
  const source = doc.querySelector('.source-editor .cm-scroller');
  const scroller = visible(source) ? source : doc.querySelector<HTMLElement>('.editor-body');
  if (!scroller) return null;
  const range = scroller.scrollHeight - scroller.clientHeight;
  const ratio = range > 0 ? scroller.scrollTop / range : 0;
  let element: Element | null = null;
  let offset = 0;
  if (scroller !== source) {
    const rect = scroller.getBoundingClientRect();
    const x = rect.left + Math.min(80, rect.width / 2);
    const y = Math.min(rect.bottom - 1, rect.top + Math.max(16, rect.height * 0.25));
    const hit = typeof doc.elementFromPoint === 'function' ? doc.elementFromPoint(x, y) : null;
    if (hit && hit.closest('.ProseMirror') && scroller.contains(hit)) {
      element = hit;
      offset = hit.getBoundingClientRect().top - rect.top;
    }
  }
  return { scroller, ratio, element, offset };
}

/** Puts the reader back after two frames, by the anchor element or by the ratio. */
export function restoreScrollAnchor(anchor: Anchor | null): void {
  if (!anchor) return;
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      const { scroller, element } = anchor;
      if (element && scroller.contains(element)) {
        const top = element.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
        scroller.scrollTop += top - anchor.offset;
      } else {
        const range = scroller.scrollHeight - scroller.clientHeight;
        scroller.scrollTop = Math.max(0, range * anchor.ratio);
      }
    }),
  );
}

/** Applies a size in this window without saving it; answers the applied size. */
export function applyEditorFontSize(size: number): number {
  const s = clampFontSize(size);
  const anchor = takeScrollAnchor();
  appConfig.update((config) => {
    if (config) config.font_size = s;
    return config;
  });
  document.documentElement.style.setProperty('--editor-font-size', `${s}px`);
  restoreScrollAnchor(anchor);
  return s;
}

/** The keys and the wheel; the answer removes both and drops a pending save. */
export function installFontSizeControls(win: Window = window): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const current = () => get(appConfig)?.font_size || DEFAULT_SIZE;
  const change = (size: number) => {
    const s = applyEditorFontSize(size);
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      setFontSize(s, false).catch((error: unknown) =>
        console.error('Failed to save font size:', errorText(error)),
      );
    }, FONT_SAVE_DELAY_MS);
  };
  const onKey = (event: KeyboardEvent) => {
    const step = fontKeyStep(event);
    if (step === null) return;
    event.preventDefault();
    event.stopPropagation();
    if (step === 'preferred') change(get(appConfig)?.preferred_font_size || DEFAULT_SIZE);
    else change(current() + step);
  };
  const onWheel = (event: WheelEvent) => {
    const decision = wheelDecision(event, get(appConfig)?.scroll_to_change_font_size ?? true);
    if (decision === 'ignore') return;
    event.preventDefault();
    event.stopPropagation();
    if (decision === 'increase') change(current() + 1);
    else if (decision === 'decrease') change(current() - 1);
  };
  win.addEventListener('keydown', onKey);
  win.addEventListener('wheel', onWheel, { capture: true, passive: false });
  return () => {
    win.removeEventListener('keydown', onKey);
    win.removeEventListener('wheel', onWheel, { capture: true });
    if (timer !== null) clearTimeout(timer);
  };
}
