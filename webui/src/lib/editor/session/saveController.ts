// The editor pane's saving machinery: the save step with its early checks, blob images stored
// once per session, the save-problem bar's actions (retry, conflict copy, reload), the editor
// lock for path operations and task edits, and moving the open note to the trash. The pane
// supplies the host; every step re-checks after each await that it still acts on the same
// note, vault, mode and session.
import { writable, type Readable } from 'svelte/store';
import type { NoteContent, NoteMeta } from '$lib/records';
import { EditorSession, type Capture } from './EditorSession';

/** A failed save the bar shows; it belongs to the note and vault it names. */
export interface SaveProblem {
  message: string;
  path: string;
  vault: string;
  conflict: boolean;
}

/** The commands the saving uses. */
export interface SaveCommands {
  saveNote(
    vault: string,
    path: string,
    meta: NoteMeta,
    body: string,
    expectedRaw: string,
  ): Promise<NoteContent>;
  readNote(vault: string, path: string): Promise<NoteContent>;
  createNote(
    vault: string,
    notebookRelative: string | null,
    title: string,
  ): Promise<{ path: string }>;
  saveImage(vault: string, name: string, data: number[]): Promise<string>;
}

/** What the pane tells and does for the saving. */
export interface SaveHost {
  alive(): boolean;
  activePath(): string | null;
  loadedPath(): string;
  vault(): string | null;
  sourceMode(): boolean;
  /** The rich editor on screen (identity), or null. */
  richEditor(): unknown;
  /** In rich mode: the editor exists and holds its content. */
  richReady(): boolean;
  viewerShown(): boolean;
  readOnly(): boolean;
  activeNote(): NoteContent | null;
  setActiveNote(note: NoteContent): void;
  setActivePath(path: string): void;
  getDirty(): boolean;
  setDirty(dirty: boolean): void;
  /** The current Markdown body, hidden title put back. */
  currentBody(): string;
  /** The blob: image addresses the open editor holds. */
  blobUrls(body: string): string[];
  /** Puts a stored attachment in place of a blob: address, not as an edit. */
  replaceBlob(url: string, storedPath: string): void;
  fetchBlob(url: string): Promise<{ bytes: Uint8Array; mime: string }>;
  /** Loads a note into the editor as a new session. */
  loadNote(note: NoteContent): void;
  confirm(message: string): Promise<boolean>;
  /** Makes the editors read-only while the lock is held, or gives editing back. */
  setLocked(locked: boolean): void;
  t(key: string, values?: Record<string, unknown>): string;
  commands: SaveCommands;
  log(message: string, error: unknown): void;
}

/** The snapshot each asynchronous step takes and re-checks. */
export interface EditorContext {
  capture: Capture;
  path: string | null;
  vault: string | null;
  noteId: string | null;
  sourceMode: boolean;
  editor: unknown;
}

const CONFLICT = /conflict|modified outside/i;

/** The title a conflict copy is created with. */
export function conflictCopyTitle(title: string): string {
  return `${title} (conflict copy)`;
}

/** The vault-relative folder of a note, "/"-separated; null in the vault root. */
export function notebookOf(vault: string, path: string): string | null {
  const norm = (p: string) => p.replace(/\\/g, '/').replace(/\/+$/, '');
  const root = norm(vault);
  const note = norm(path);
  if (!note.startsWith(`${root}/`)) return null;
  const rel = note.slice(root.length + 1);
  const cut = rel.lastIndexOf('/');
  return cut < 0 ? null : rel.slice(0, cut);
}

function inTrash(vault: string | null, path: string | null): boolean {
  if (!vault || !path) return false;
  const norm = (p: string) => p.replace(/\\/g, '/').replace(/\/+$/, '');
  return norm(path).startsWith(`${norm(vault)}/.orvelle/trash/`);
}

/** The saving operations of one pane. */
export class SaveController {
  readonly session: EditorSession;
  private readonly problemStore = writable<SaveProblem | null>(null);
  private readonly busyStore = writable(false);
  private readonly lockedStore = writable(false);
  private problemValue: SaveProblem | null = null;
  private busyValue = false;
  private saveNumber = 0;
  private locked = false;
  /** A relocation of the open note is being processed. */
  relocating = false;
  /** The session whose file the title field is renaming. */
  renaming: Capture['record'] | null = null;
  private trashing = false;
  private blobMap = new Map<string, string>();

  constructor(private readonly host: SaveHost) {
    this.session = new EditorSession((record) => {
      if (record === this.session.session) void this.flushSave();
    });
  }

  /** The save problem the bar shows. */
  get problem(): Readable<SaveProblem | null> {
    return this.problemStore;
  }

  /** A retry or conflict copy is running. */
  get busy(): Readable<boolean> {
    return this.busyStore;
  }

  /** The editor lock is held. */
  get lockHeld(): Readable<boolean> {
    return this.lockedStore;
  }

  get currentProblem(): SaveProblem | null {
    return this.problemValue;
  }

  private setProblem(problem: SaveProblem | null): void {
    this.problemValue = problem;
    this.problemStore.set(problem);
  }

  private setBusy(busy: boolean): void {
    this.busyValue = busy;
    this.busyStore.set(busy);
  }

  /** Starts the session of a freshly loaded note: nothing unsaved, no problem, no blobs. */
  startSession(raw: string): void {
    this.session.start(raw);
    this.setProblem(null);
    this.setBusy(false);
    this.blobMap = new Map();
    this.host.setDirty(false);
  }

  /** Counts a user edit. */
  markEdited(): void {
    this.session.markEdited();
    this.host.setDirty(true);
  }

  /** An editor lock is held (an agent's edit of this note). */
  isLocked(): boolean {
    return this.locked;
  }

  /** An editor lock is held or a relocation is being processed. */
  isMutationPending(): boolean {
    return this.locked || this.relocating;
  }

  context(): EditorContext {
    return {
      capture: this.session.capture(),
      path: this.host.activePath(),
      vault: this.host.vault(),
      noteId: this.host.activeNote()?.meta.id ?? null,
      sourceMode: this.host.sourceMode(),
      editor: this.host.sourceMode() ? null : this.host.richEditor(),
    };
  }

  valid(ctx: EditorContext): boolean {
    const h = this.host;
    return (
      h.alive() &&
      !!ctx.path &&
      ctx.path === h.loadedPath() &&
      ctx.path === h.activePath() &&
      ctx.vault === h.vault() &&
      ctx.sourceMode === h.sourceMode() &&
      (ctx.sourceMode || ctx.editor === h.richEditor()) &&
      this.session.isCurrentSession(ctx.capture)
    );
  }

  strictlyValid(ctx: EditorContext): boolean {
    return this.valid(ctx) && this.session.isCurrent(ctx.capture);
  }

  /** Valid and free to be edited. */
  editable(ctx: EditorContext): boolean {
    return (
      this.valid(ctx) &&
      !this.locked &&
      !this.relocating &&
      !!ctx.vault &&
      !inTrash(ctx.vault, ctx.path) &&
      !this.host.readOnly() &&
      !this.host.viewerShown()
    );
  }

  private metaCopy(): NoteMeta | null {
    const meta = this.host.activeNote()?.meta;
    return meta ? { ...meta, tags: [...meta.tags] } : null;
  }

  private async storeBlobs(vault: string, body: string, urls: string[], replaceInEditor: boolean) {
    let out = body;
    for (const url of urls) {
      let stored = this.blobMap.get(url);
      if (!stored) {
        const { bytes, mime } = await this.host.fetchBlob(url);
        const ext = /\/([a-z0-9.+-]+)/i.exec(mime)?.[1] ?? 'png';
        stored = await this.host.commands.saveImage(
          vault,
          `pasted-image.${ext}`,
          Array.from(bytes),
        );
        this.blobMap.set(url, stored);
      }
      out = out.split(url).join(stored);
      if (replaceInEditor) this.host.replaceBlob(url, stored);
    }
    return out;
  }

  /** Saves now when there are unsaved edits; true when nothing is pending or the save worked. */
  flushSave(): Promise<boolean> {
    return this.saveStep(false);
  }

  /** The same save step; `force` lets it run while the note goes to the trash. */
  forceSave(force = false): Promise<boolean> {
    return this.saveStep(force);
  }

  private async saveStep(force: boolean): Promise<boolean> {
    const h = this.host;
    this.session.cancelTimers();
    if (this.locked || this.relocating) return false;
    const path = h.activePath();
    if (h.viewerShown() || !path) return true;
    if (this.renaming === this.session.session) return false;
    if (this.trashing && !force) return false;
    if (!h.getDirty()) return true;
    if (path !== h.loadedPath()) return false;
    if (!h.sourceMode() && !h.richReady()) return false;
    const ctx = this.context();
    const number = ++this.saveNumber;
    const vault = ctx.vault;
    if (!vault) return false;
    const meta = this.metaCopy();
    if (!meta) return false;
    const body = h.currentBody();
    const urls = h.blobUrls(body);
    let saved: NoteContent | null = null;
    try {
      await this.session.save(ctx.capture, async (expectedRaw) => {
        const finalBody = await this.storeBlobs(vault, body, urls, true);
        saved = await h.commands.saveNote(vault, path, meta, finalBody, expectedRaw);
        return saved.raw;
      });
    } catch (error) {
      h.log('Save failed:', error);
      const sameTarget =
        this.session.isCurrentSession(ctx.capture) &&
        h.activePath() === path &&
        h.vault() === vault;
      if (number === this.saveNumber && sameTarget) {
        const text = (
          typeof error === 'string' ? error : error instanceof Error ? error.message : String(error)
        ).trim();
        this.setProblem({
          message: text || h.t('editor.saveFailedFallback'),
          path,
          vault,
          conflict: CONFLICT.test(text),
        });
      }
      return false;
    }
    if (number === this.saveNumber) this.setProblem(null);
    if (!this.session.isCurrent(ctx.capture) || !this.strictlyValid(ctx)) return false;
    if (saved) h.setActiveNote(saved);
    h.setDirty(false);
    return true;
  }

  private problemIsOpenNote(): boolean {
    const p = this.problemValue;
    return !!p && p.path === this.host.activePath() && p.vault === this.host.vault();
  }

  /** The bar shows while there are unsaved edits and the problem is the open note's. */
  barVisible(problem: SaveProblem | null, dirty: boolean): boolean {
    return (
      !!problem &&
      dirty &&
      !this.host.viewerShown() &&
      problem.path === this.host.activePath() &&
      problem.vault === this.host.vault()
    );
  }

  /** The bar's retry of a plain failure. */
  async retry(): Promise<void> {
    if (this.busyValue || !this.problemIsOpenNote()) return;
    const record = this.session.session;
    this.setBusy(true);
    try {
      await this.saveStep(false);
    } finally {
      if (record === this.session.session) this.setBusy(false);
    }
  }

  /** Writes the draft into a new note "{title} (conflict copy)" beside it and opens that. */
  async saveConflictCopy(): Promise<void> {
    const h = this.host;
    const problem = this.problemValue;
    const path = h.activePath();
    const vault = h.vault();
    if (!problem?.conflict || !path || !vault || this.busyValue) return;
    const ctx = this.context();
    const body = h.currentBody();
    const draftMeta = this.metaCopy();
    if (!draftMeta) return;
    this.setBusy(true);
    try {
      await this.session.settled();
      if (!this.strictlyValid(ctx)) return;
      const created = await h.commands.createNote(
        vault,
        notebookOf(vault, path),
        conflictCopyTitle(draftMeta.title),
      );
      const finalBody = await this.storeBlobs(vault, body, h.blobUrls(body), false);
      const fresh = await h.commands.readNote(vault, created.path);
      await h.commands.saveNote(
        vault,
        created.path,
        { ...fresh.meta, pinned: draftMeta.pinned, tags: [...draftMeta.tags] },
        finalBody,
        fresh.raw,
      );
      if (!this.strictlyValid(ctx)) return;
      const copy = await h.commands.readNote(vault, created.path);
      if (!this.strictlyValid(ctx)) return;
      h.setActiveNote(copy);
      h.setActivePath(copy.path);
      h.loadNote(copy);
    } catch (error) {
      h.log('Failed to save conflict copy:', error);
    } finally {
      this.setBusy(false);
    }
  }

  /** Drops the draft and loads the disk version, after the user confirmed. */
  async reloadFromDisk(): Promise<void> {
    const h = this.host;
    const path = h.activePath();
    const vault = h.vault();
    if (!this.problemValue?.conflict || !path || !vault) return;
    if (!(await h.confirm(h.t('confirm.discardDraft')))) return;
    const ctx = this.context();
    try {
      await this.session.settled();
      if (!this.strictlyValid(ctx)) return;
      const note = await h.commands.readNote(vault, path);
      if (!this.strictlyValid(ctx)) return;
      h.setActiveNote(note);
      h.loadNote(note);
    } catch (error) {
      h.log('Failed to reload conflicted note:', error);
    }
  }

  /** Raises the conflict of an outside change while there are unsaved edits. */
  flagExternalConflict(): void {
    const path = this.host.activePath();
    const vault = this.host.vault();
    if (!this.host.getDirty() || !path || !vault) return;
    this.setProblem({ message: this.host.t('editor.externalChange'), path, vault, conflict: true });
  }

  /** Flushes, then locks the editor; the release function acts once. */
  async beginPathMutation(): Promise<(() => void) | null> {
    if (this.locked) return null;
    const record = this.session.session;
    const path = this.host.activePath();
    const ok = await this.saveStep(false);
    if (!ok || this.locked || record !== this.session.session || path !== this.host.activePath()) {
      return null;
    }
    this.setLock(true);
    let released = false;
    return () => {
      if (released) return;
      released = true;
      if (!this.host.alive()) return;
      this.setLock(false);
    };
  }

  private setLock(locked: boolean): void {
    this.locked = locked;
    this.lockedStore.set(locked);
    this.host.setLocked(locked);
  }

  /** Runs a task edit of the open note under the lock, then reloads it or flags a conflict. */
  async applyNativeTaskChange(path: string, action: () => Promise<unknown>): Promise<void> {
    const h = this.host;
    if (this.locked || path !== h.activePath()) return;
    const record = this.session.session;
    if (!(await this.saveStep(false))) return;
    if (this.locked || h.getDirty() || record !== this.session.session || path !== h.activePath()) {
      return;
    }
    const vault = h.vault();
    if (!vault) return;
    const capture = this.session.capture();
    this.setLock(true);
    try {
      await action();
      const note = await h.commands.readNote(vault, path);
      if (h.activePath() === path && h.vault() === vault) {
        if (this.session.isCurrent(capture) && !h.getDirty()) {
          h.setActiveNote(note);
          h.loadNote(note);
        } else {
          this.flagExternalConflict();
        }
      }
    } finally {
      if (h.alive()) this.setLock(false);
    }
  }

  /** Saves, then hands the note to the shell's trash action. */
  async moveOpenNoteToTrash(
    trash: ((path: string) => Promise<boolean>) | undefined,
  ): Promise<boolean> {
    const h = this.host;
    const path = h.activePath();
    if (this.trashing || !path || h.viewerShown() || !trash) return false;
    this.trashing = true;
    try {
      const ctx = this.context();
      if (!(await this.saveStep(true)) || !this.valid(ctx)) return false;
      await this.session.settled();
      if (!this.strictlyValid(ctx) || h.getDirty()) return false;
      h.setDirty(false);
      return await trash(path);
    } finally {
      this.trashing = false;
    }
  }

  /** The pane is going away: late results are ignored from now on. */
  dispose(): void {
    this.session.cancelTimers();
    this.session.start('');
  }
}
