// The editor's side of the agent edit gate: the pane registers how to freeze itself (acquire)
// and whether it can be frozen now (ready); the window's gate asks them when an agent edit of
// a note is being prepared. One registration per window; a newer one replaces the older.

/** The finished edit the gate hands back to the editor. */
export interface FinishedEdit {
  id: string;
  vaultPath: string;
  path: string;
}

/** Freezes the editor; resolves to its finish function, or null to refuse. */
export type EditorAcquire = () => Promise<((edit: FinishedEdit) => Promise<void>) | null>;

interface Registration {
  acquire: EditorAcquire;
  ready: () => boolean;
}

let current: Registration | null = null;

/** Registers the editor's acquire and readiness; the answer removes only this registration. */
export function registerEditorGate(acquire: EditorAcquire, ready: () => boolean): () => void {
  const registration = { acquire, ready };
  current = registration;
  return () => {
    if (current === registration) current = null;
  };
}

/** The registered editor, or null when no pane is registered. */
export function registeredEditorGate(): Registration | null {
  return current;
}

/** What the editor acquire needs of the pane. */
export interface GateHost {
  alive(): boolean;
  ready(): boolean;
  openPath(): string | null;
  vault(): string | null;
  /** The live session record (compared by identity). */
  session(): unknown;
  dirty(): boolean;
  beginPathMutation(): Promise<(() => void) | null>;
  readNote(vault: string, path: string): Promise<{ raw: string; content: string; path: string }>;
  /** The raw text of the open note as the pane holds it. */
  openRaw(): string | null;
  /** Makes the read note the open one and loads it, keeping the read-only state. */
  reload(note: { raw: string; content: string; path: string }): void;
  flagExternalConflict(): void;
  log(message: string, error: unknown): void;
}

const slashes = (path: string) => path.replace(/\\/g, '/');

/**
 * The pane's acquire: locks a clean editor, and afterwards reloads an edited note. A draft is
 * never saved for the agent: its edit was planned against the text on disk, so the window
 * declines and the user's own save comes first.
 */
export function editorAcquire(host: GateHost): EditorAcquire {
  return async () => {
    if (!host.ready() || host.dirty()) return null;
    const path = host.openPath();
    const vault = host.vault();
    const session = host.session();
    if (!path || !vault) return null;
    const release = await host.beginPathMutation();
    if (!release) return null;
    let done = false;
    const same = (edit: FinishedEdit) =>
      host.alive() &&
      edit.vaultPath === vault &&
      slashes(edit.path) === slashes(path) &&
      host.openPath() === path &&
      host.session() === session &&
      !host.dirty();
    return async (edit) => {
      if (done) return;
      done = true;
      try {
        if (!same(edit)) return;
        const note = await host.readNote(vault, path);
        if (same(edit) && note.raw !== host.openRaw()) host.reload(note);
      } catch (error) {
        host.log('MCP editor gate:', error);
        if (host.alive()) host.flagExternalConflict();
      } finally {
        release();
      }
    };
  };
}
