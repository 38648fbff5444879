// The title heading at the top of the body, hidden from the editors while its setting is on:
// the editors show the body without it, and every text taken from them gets it back.
import { get } from 'svelte/store';
import { activeNote, appConfig } from '$lib/stores';
import { hideTitleHeading, restoreTitleHeading, type HiddenTitle } from '../markdown/titleHiding';

export class TitleHeading {
  private hidden: HiddenTitle | null = null;

  /** A heading is hidden from the editors. */
  get isHidden(): boolean {
    return this.hidden !== null;
  }

  /** The body for the editors; remembers the heading it takes out, if the setting wants that. */
  hide(content: string): string {
    this.hidden = null;
    const title = get(activeNote)?.meta.title ?? '';
    if (get(appConfig)?.hide_title_in_body !== true || !title) return content;
    const hidden = hideTitleHeading(content, title);
    if (!hidden) return content;
    this.hidden = hidden.hidden;
    return hidden.body;
  }

  /** The body as the editors would show it now, remembering nothing. */
  shown(body: string): string {
    const title = get(activeNote)?.meta.title ?? '';
    const hidden = this.hidden ? hideTitleHeading(body, title) : null;
    return hidden ? hidden.body : body;
  }

  /** The editors' text with the hidden heading put back. */
  restore(body: string): string {
    return restoreTitleHeading(body, this.hidden);
  }

  /** Renames a hidden heading; false when none is hidden and the editors hold it. */
  retitle(next: string): boolean {
    if (!this.hidden) return false;
    this.hidden = { ...this.hidden, title: next };
    return true;
  }
}
