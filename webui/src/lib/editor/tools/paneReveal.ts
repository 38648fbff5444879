// Revealing a search hit or a task in the editor pane: the revealer's view of the pane.
import { tick } from 'svelte';
import { get } from 'svelte/store';
import { translateNow } from '$lib/i18n';
import { activeNote, editorDirty, sourceMode } from '$lib/stores';
import type { PaneContext } from '../pane/paneContext';
import type { TitleHeading } from '../pane/titleHeading';
import { Revealer } from './reveal';
import { releaseHold } from './revealMarks';

export interface PaneRevealHost {
  heading: TitleHeading;
  closeFind(): void;
  findOpen(): boolean;
  mark(what: 'title' | 'tags' | null): void;
  notice(text: string | null): void;
  scrollBody(): HTMLElement | null;
}

export function paneRevealer(pane: PaneContext, host: PaneRevealHost): Revealer {
  const saver = () => pane.saver();
  return new Revealer({
    alive: () => pane.alive(),
    context: () => saver().context(),
    strictlyValid: (ctx) => saver().strictlyValid(ctx),
    rich: () => pane.rich()?.editor ?? null,
    source: pane.source,
    sourceMode: () => get(sourceMode),
    showSource: () => sourceMode.set(true),
    currentBody: () => pane.currentBody(),
    storedBody: () => get(activeNote)?.content ?? '',
    dirty: () => get(editorDirty),
    title: () => get(activeNote)?.meta.title ?? '',
    tags: () => get(activeNote)?.meta.tags ?? [],
    shownBody: (body) => host.heading.shown(body),
    titleHidden: () => host.heading.isHidden,
    closeFind: () => host.closeFind(),
    findOpen: () => host.findOpen(),
    mark: (what) => host.mark(what),
    notice: (text) => host.notice(text),
    scrollToTop: () => {
      const body = host.scrollBody();
      releaseHold(body);
      if (body) body.scrollTop = 0;
    },
    scrollBody: () => host.scrollBody(),
    settle: () =>
      tick().then(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))),
    reducedMotion: () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false,
    t: (key, values) => translateNow(key, values),
  });
}
