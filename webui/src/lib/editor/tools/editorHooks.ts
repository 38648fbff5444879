/**
 * The editor's side of the AI actions popup and the version history panel.
 *
 * The pane owns one `EditorHooks`. Opening the popup or the panel puts a session into the
 * `ai` or `history` store; the popup and the panel render while their store holds a session and
 * touch the note only through it. Every session is bound to the note, vault, mode and editing
 * session it was opened for: its steps re-check that after each wait and refuse (with the
 * catalogue text, or silently where nothing was asked) once the note changed or another opened.
 *
 *   AI popup:      `hooks.ai` → `AiSession` (`text` is protected: media replaced by placeholders;
 *                  `apply(result)` restores them, takes a version first, then edits the note).
 *   Version panel: `hooks.history` → `HistorySession` (`loadVersions`, `loadVersion`,
 *                  `restore`, `saveVersion`, `close`).
 */
import { writable, type Readable } from 'svelte/store';
import type { AiImageContext, AiRequestConfig, AppConfig, VersionInfo } from '$lib/records';
import type { EditorContext } from '../session/saveController';

/** What the popup works on: a selection, the entire note, or an empty note to generate. */
export type AiScope = 'selection' | 'note' | 'generate';

/** A range of the editor the session was opened in (rich positions or text offsets). */
export interface EditorRange {
  from: number;
  to: number;
}

/** Placeholder → the media text it stands for. */
export type MediaMap = ReadonlyMap<string, string> | Readonly<Record<string, string>>;

/** The note text scanners the hooks use for media placeholders and the note's images. */
export interface MediaScanner {
  protectMedia(text: string): { text: string; media: MediaMap };
  /** The text with every placeholder put back, or null when one is missing or repeated. */
  restoreMedia(text: string, media: MediaMap): string | null;
  /** The vault images the text refers to, unique by path. */
  collectImageReferences(
    text: string,
    notePath: string,
    vaultPath: string,
  ): { path: string; name: string }[];
}

/** What the hooks need of the pane. */
export interface HooksHost {
  context(): EditorContext;
  valid(ctx: EditorContext): boolean;
  strictlyValid(ctx: EditorContext): boolean;
  editable(ctx: EditorContext): boolean;
  readOnly(): boolean;
  external(): boolean;
  hasEditor(): boolean;
  config(): AppConfig | null;
  /** The selection as Markdown with its range; null when nothing is selected. */
  selection(): { markdown: string; range: EditorRange; rect: DOMRect | null } | null;
  /** The current Markdown body (unsaved edits included, hidden title put back). */
  currentBody(): string;
  dirty(): boolean;
  flushSave(): Promise<boolean>;
  /** The message of the last failed save, if any. */
  saveError(): string | null;
  createVersion(vault: string, path: string, noteId: string): Promise<unknown>;
  getNoteVersions(vault: string, noteId: string): Promise<VersionInfo[]>;
  getNoteVersionContent(vault: string, noteId: string, timestamp: string): Promise<string>;
  /** Edits: replace a range, the whole body (title heading hidden as at load), the title. */
  replaceRange(range: EditorRange, markdown: string): void;
  replaceBody(markdown: string): void;
  setTitle(title: string): void;
  /** Closes what opening a hook closes (the text menu; for the panel also find and customise). */
  closeMenus(forHistory: boolean): void;
  /** Locks the editors and hides the body while the version panel is open (`editable` above
   *  does not count this lock). */
  setHistoryOpen(open: boolean): void;
  focusEditor(): void;
  confirm(message: string): Promise<boolean>;
  editorRect(): DOMRect | null;
  t(key: string, values?: Record<string, unknown>): string;
  log(message: string, error: unknown): void;
  /** Absent until the scanners exist: the text then goes out as it is. */
  scanner: MediaScanner | null;
}

/** The destination the popup shows, sent so the core refuses a request for another one. */
export function expectedAiConfig(config: AppConfig | null): AiRequestConfig | null {
  if (!config?.ai_provider) return null;
  const provider = config.ai_provider;
  const baseUrl =
    provider === 'ollama'
      ? config.ollama_base_url
      : provider === 'openai_compatible'
        ? config.openai_compatible_base_url
        : null;
  return { provider, model: config.ai_model, baseUrl: baseUrl ?? null };
}

/** A generated result split into the title line and the body. */
export function splitGenerated(result: string): { title: string; body: string } {
  const text = result.replace(/\r\n?/g, '\n');
  const cut = text.indexOf('\n');
  const first = cut < 0 ? text : text.slice(0, cut);
  const rest = cut < 0 ? '' : text.slice(cut + 1);
  const title = first.replace(/^\s*#+/, '').trim() || 'Untitled';
  return { title, body: rest.replace(/^(?:[ \t]*\n)+/, '') };
}

/** A stored version's file text without its frontmatter. */
export function versionBody(raw: string): string {
  const text = raw.replace(/^\uFEFF/, '');
  const open = /^---\r?\n/.exec(text);
  if (!open) return text;
  const close = /(?:^|\n)---[ \t]*(?:\r?\n|$)/g;
  close.lastIndex = open[0].length - 1;
  const end = close.exec(text);
  if (!end) return text;
  return text.slice(end.index + end[0].length).replace(/^(?:\r?\n)/, '');
}

/** One opening of the AI popup. */
export interface AiSession {
  scope: AiScope;
  /** The text to send, media replaced by placeholders; empty in the generate scope. */
  text: string;
  /** The selection's range (selection scope). */
  range: EditorRange | null;
  /** The note's vault images the user may pick from; null without a vault or note. */
  images: AiImageContext | null;
  expectedConfig: AiRequestConfig | null;
  placement: { selection: DOMRect | null; editor: DOMRect | null; source: boolean };
  /** The note is unchanged since opening; a request started otherwise gets `staleText()`. */
  current(): boolean;
  /** The text to show when a request is started after the note changed. */
  staleText(): string;
  /** Puts a result into the note; null when it was applied (the popup closed), else the message. */
  apply(result: string): Promise<string | null>;
  /** Closes the popup and gives the editor the focus. */
  discard(): void;
  /** Closes the popup. */
  close(): void;
  /** The session was closed or replaced by a newer one. */
  readonly closed: boolean;
}

/** The loaded version list, or the message that stands in its place. */
export type VersionList = { versions: VersionInfo[] } | { error: string };
/** One loaded version's file text, or the message. */
export type VersionText = { raw: string } | { error: string };

/** One opening of the version history panel. */
export interface HistorySession {
  vaultPath: string | null;
  noteId: string | null;
  /** The note's current text (unsaved edits included) for the comparison. */
  currentText: string;
  loadVersions(): Promise<VersionList>;
  loadVersion(timestamp: string): Promise<VersionText>;
  /** Restoring is allowed now (the context is still editable). */
  canRestore(): boolean;
  /** Replaces the body with the version's (after confirming over a draft); true when done. */
  restore(raw: string): Promise<boolean>;
  /** Saves, then stores the current state as a version; null when done, else the message. */
  saveVersion(): Promise<string | null>;
  close(): void;
  readonly closed: boolean;
}

function message(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The pane's hooks for the AI popup and the version panel. */
export class EditorHooks {
  private readonly aiStore = writable<AiSession | null>(null);
  private readonly historyStore = writable<HistorySession | null>(null);
  private aiValue: (AiSession & { closed: boolean }) | null = null;
  private historyValue: (HistorySession & { closed: boolean }) | null = null;

  constructor(private readonly host: HooksHost) {}

  /** The open AI popup's session. */
  get ai(): Readable<AiSession | null> {
    return this.aiStore;
  }

  /** The open version panel's session. */
  get history(): Readable<HistorySession | null> {
    return this.historyStore;
  }

  get historyOpen(): boolean {
    return this.historyValue !== null;
  }

  /** Opens the AI popup for the selection, the entire note or an empty note; false if refused. */
  openAi(): boolean {
    const h = this.host;
    if (h.readOnly() || h.external() || !h.hasEditor() || this.historyValue) return false;
    this.closeAi();
    h.closeMenus(false);
    const ctx = h.context();
    if (!h.editable(ctx)) return false;
    let scope: AiScope;
    let raw = '';
    let range: EditorRange | null = null;
    let rect: DOMRect | null = null;
    const selection = h.selection();
    // A blank rich selection opens nothing; in the source view it falls back to the whole note.
    if (selection && !selection.markdown.trim() && !ctx.sourceMode) return false;
    if (selection && selection.markdown.trim()) {
      scope = 'selection';
      raw = selection.markdown;
      range = selection.range;
      rect = selection.rect;
    } else {
      raw = h.currentBody().trim();
      scope = raw ? 'note' : 'generate';
    }
    const scanner = h.scanner;
    const protectedText =
      scope === 'generate' || !scanner ? { text: raw, media: null } : scanner.protectMedia(raw);
    const vault = ctx.vault;
    const path = ctx.path;
    const images =
      vault && path && scope !== 'generate'
        ? {
            vaultPath: vault,
            notePath: path,
            paths: (scanner?.collectImageReferences(h.currentBody(), path, vault) ?? []).map(
              (image) => image.path,
            ),
          }
        : null;
    const session: AiSession & { closed: boolean } = {
      scope,
      text: protectedText.text,
      range,
      images,
      expectedConfig: expectedAiConfig(h.config()),
      placement: { selection: rect, editor: h.editorRect(), source: ctx.sourceMode },
      closed: false,
      current: () => !session.closed && h.strictlyValid(ctx),
      staleText: () => h.t('ui.the_note_changed_reopen_ai_actions_to_use_its_current_content'),
      apply: (result) => this.applyAi(session, ctx, protectedText.media, result),
      discard: () => {
        this.closeAi(session);
        h.focusEditor();
      },
      close: () => this.closeAi(session),
    };
    this.aiValue = session;
    this.aiStore.set(session);
    return true;
  }

  /** Closes the popup (only the given session's, when one is named). */
  closeAi(only?: AiSession): void {
    const open = this.aiValue;
    if (!open || (only && only !== open)) return;
    open.closed = true;
    this.aiValue = null;
    this.aiStore.set(null);
  }

  private async applyAi(
    session: AiSession & { closed: boolean },
    ctx: EditorContext,
    media: MediaMap | null,
    result: string,
  ): Promise<string | null> {
    const h = this.host;
    const changed = h.t('ui.the_note_changed_reopen_ai_actions_before_applying_a_new_result');
    if (session.closed || !h.editable(ctx)) return changed;
    if (!h.strictlyValid(ctx)) return changed;
    const restored = media && h.scanner ? h.scanner.restoreMedia(result, media) : result;
    if (restored === null) return h.t('ai.mediaMismatch');
    if (session.scope !== 'generate' && ctx.path && ctx.vault && ctx.noteId) {
      try {
        if (!(await h.flushSave())) throw h.saveError() ?? h.t('editor.saveFailedFallback');
        if (session.closed || !h.strictlyValid(ctx)) return changed;
        await h.createVersion(ctx.vault, ctx.path, ctx.noteId);
      } catch (error) {
        h.log('Failed to store a version before applying the AI result:', error);
        return h.t('error.save', { error: message(error) });
      }
      if (session.closed || !h.editable(ctx) || !h.strictlyValid(ctx)) return changed;
    }
    if (session.scope === 'generate') {
      const { title, body } = splitGenerated(restored);
      h.setTitle(title);
      h.replaceBody(body);
    } else if (session.scope === 'note') {
      h.replaceBody(restored);
    } else if (session.range) {
      h.replaceRange(session.range, restored);
    }
    this.closeAi(session);
    return null;
  }

  /** Opens or closes the version panel. */
  toggleHistory(): void {
    if (this.historyValue) this.closeHistory();
    else this.openHistory();
  }

  /** Opens the version panel for the open note; false when no note is shown. */
  openHistory(): boolean {
    const h = this.host;
    if (this.historyValue || h.external()) return false;
    const ctx = h.context();
    if (!h.valid(ctx)) return false;
    this.closeAi();
    h.closeMenus(true);
    const vault = ctx.vault;
    const noteId = ctx.noteId;
    const session: HistorySession & { closed: boolean } = {
      vaultPath: vault,
      noteId,
      currentText: h.currentBody(),
      closed: false,
      loadVersions: async () => {
        if (!vault || !noteId) {
          return { error: h.t('ui.version_history_is_unavailable_for_this_note') };
        }
        const stale = () => session.closed || !h.valid(ctx);
        try {
          const versions = await h.getNoteVersions(vault, noteId);
          if (stale()) {
            return {
              error: h.t('ui.the_editor_changed_while_versions_were_loading_retry_to_reload_them'),
            };
          }
          return { versions };
        } catch (error) {
          if (stale()) {
            return {
              error: h.t('ui.the_editor_changed_while_versions_were_loading_retry_to_reload_them'),
            };
          }
          return { error: h.t('ui.could_not_load_versions', { value0: message(error) }) };
        }
      },
      loadVersion: async (timestamp) => {
        if (!vault || !noteId) {
          return { error: h.t('ui.version_history_is_unavailable_for_this_note') };
        }
        const stale = h.t(
          'ui.the_editor_changed_while_this_version_was_loading_select_it_ag_206d36',
        );
        try {
          const raw = await h.getNoteVersionContent(vault, noteId, timestamp);
          if (session.closed || !h.valid(ctx)) return { error: stale };
          return { raw };
        } catch (error) {
          if (session.closed || !h.valid(ctx)) return { error: stale };
          return { error: h.t('ui.could_not_load_this_version', { value0: message(error) }) };
        }
      },
      canRestore: () => !session.closed && this.restorable(ctx),
      restore: async (raw) => {
        if (session.closed || !this.restorable(ctx)) return false;
        if (h.dirty() && !(await h.confirm(h.t('confirm.restoreDraft')))) return false;
        if (session.closed || !this.restorable(ctx)) return false;
        this.closeHistory(session);
        h.replaceBody(versionBody(raw));
        return true;
      },
      saveVersion: async () => {
        if (!vault || !noteId || !ctx.path) {
          return h.t('ui.version_history_is_unavailable_for_this_note');
        }
        try {
          if (!(await h.flushSave())) throw h.saveError() ?? h.t('editor.saveFailedFallback');
          if (session.closed || !h.valid(ctx)) return null;
          await h.createVersion(vault, ctx.path, noteId);
          return null;
        } catch (error) {
          h.log('Failed to save a version:', error);
          return h.t('error.save', { error: message(error) });
        }
      },
      close: () => this.closeHistory(session),
    };
    this.historyValue = session;
    this.historyStore.set(session);
    h.setHistoryOpen(true);
    return true;
  }

  // The panel's own lock of the editors is not part of the context's editability.
  private restorable(ctx: EditorContext): boolean {
    return this.host.editable(ctx);
  }

  /** Closes the version panel (only the given session's, when one is named). */
  closeHistory(only?: HistorySession): void {
    const open = this.historyValue;
    if (!open || (only && only !== open)) return;
    open.closed = true;
    this.historyValue = null;
    this.historyStore.set(null);
    this.host.setHistoryOpen(false);
  }

  /** Another note loaded or the pane went away: both close. */
  reset(): void {
    this.closeAi();
    this.closeHistory();
  }
}
