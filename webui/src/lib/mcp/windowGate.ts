// The window's half of the agent edit gate: on "mcp-prepare" the window freezes its clean editor
// (or declines while it holds an unsaved draft) and answers once; on "mcp-finish" it unfreezes
// and reloads the edited note. One request at most holds a window; navigation is suspended while
// it does, so no note is swapped into a frozen editor. Every path ends in one completion, which
// releases the editor exactly once. A window that is only busy for a moment (a note still
// loading, the start-up finishing) waits to become ready before it answers.
import { get } from 'svelte/store';
import { mcpBusy } from '$lib/pages/root/mcpReadiness';
import { editorDirty } from '$lib/stores';
import { registeredEditorGate, type FinishedEdit } from '$lib/editor/session/editorGate';
import { holdNavigation } from '$lib/navigationToken';

/** The form of a request id; any other prepare gets no answer. */
export const MCP_REQUEST_ID = /^[a-f0-9]{32}$/;

/** How long a window holding no draft waits to become ready; the core waits longer. */
export const MCP_READY_WAIT_MS = 4000;
const READY_POLL_MS = 25;

type Release = (edit: FinishedEdit) => Promise<void> | void;

/** What a gate is built from; `busy` and `acquire` default to the window's own. */
export interface McpEditorGateOptions {
  ready: () => boolean;
  reply: (id: string, accepted: boolean) => Promise<unknown>;
  busy?: (flag: boolean) => void;
  acquire?: () => Promise<Release | null>;
  /** Whether the editor holds a draft, which declines at once; the window's own by default. */
  draft?: () => boolean;
  /** How long a window that is not ready yet waits for it; MCP_READY_WAIT_MS by default. */
  readyWait?: number;
}

export interface McpEditorGate {
  /** The id of the request holding the window, or null. */
  readonly requestId: string | null;
  prepare(id: string): Promise<void>;
  finish(payload: FinishedEdit): Promise<void>;
  dispose(): Promise<void>;
}

interface HeldRequest {
  id: string;
  release: Release | null;
  finish: FinishedEdit | null;
  resume: () => void;
  completion: Promise<void> | null;
}

/** Logs a failure of the gate's own work; the gate goes on. */
export function logGate(error: unknown): void {
  console.error('MCP editor gate:', error);
}

/** The payload used when a request must end without its event. */
function substitute(id: string): FinishedEdit {
  return { id, vaultPath: '', path: '' };
}

/** Builds the gate of one window. */
export function createMcpEditorGate(options: McpEditorGateOptions): McpEditorGate {
  const busy = options.busy ?? ((flag: boolean) => mcpBusy.set(flag));
  const draft = options.draft ?? (() => get(editorDirty));
  const readyWait = options.readyWait ?? MCP_READY_WAIT_MS;
  let current: HeldRequest | null = null;
  // The request waiting for the window to become ready, and whether it ended meanwhile.
  let waiting: { id: string; ended: boolean } | null = null;
  let disposed = false;

  // The pane registers itself when its code has arrived, so it is looked up on every check.
  const registered = () => (options.acquire ? null : registeredEditorGate());
  const ready = () => {
    const editor = registered();
    return options.ready() && (!editor || editor.ready());
  };

  // Until the window is ready (true), or it holds a draft, the wait is over or the request
  // ended (false).
  const becomeReady = async (wait: { ended: boolean }): Promise<boolean> => {
    const until = Date.now() + readyWait;
    for (;;) {
      if (disposed || wait.ended || draft()) return false;
      if (ready()) return true;
      if (Date.now() >= until) return false;
      await new Promise((resolve) => setTimeout(resolve, READY_POLL_MS));
    }
  };

  const complete = (request: HeldRequest, payload: FinishedEdit): Promise<void> => {
    request.completion ??= (async () => {
      try {
        if (request.release) await request.release(payload);
      } catch (error) {
        logGate(error);
      } finally {
        request.resume();
        if (current === request) {
          current = null;
          busy(false);
        }
      }
    })();
    return request.completion;
  };

  const refuse = async (id: string) => {
    try {
      await options.reply(id, false);
    } catch (error) {
      logGate(error);
    }
  };

  return {
    get requestId() {
      return current?.id ?? null;
    },

    async prepare(id: string) {
      if (disposed || !MCP_REQUEST_ID.test(id)) return;
      if (current || waiting) {
        await refuse(id);
        return;
      }
      if (!ready()) {
        const wait = { id, ended: false };
        waiting = wait;
        const readyNow = await becomeReady(wait);
        waiting = null;
        // A request that ended while it waited is gone from the core: it gets no answer.
        if (wait.ended || disposed) return;
        if (!readyNow || current) {
          await refuse(id);
          return;
        }
      }
      const request: HeldRequest = {
        id,
        release: null,
        finish: null,
        resume: holdNavigation(),
        completion: null,
      };
      current = request;
      busy(true);
      let release: Release | null;
      try {
        const acquire = options.acquire ?? registered()?.acquire;
        release = acquire ? await acquire() : () => undefined;
      } catch (error) {
        logGate(error);
        await refuse(id);
        await complete(request, substitute(id));
        return;
      }
      // Finished or torn down while the editor was being frozen: let it go again at once.
      if (request.finish || disposed) {
        request.release = release;
        await complete(request, request.finish ?? substitute(id));
        return;
      }
      if (!release) {
        await refuse(id);
        await complete(request, substitute(id));
        return;
      }
      request.release = release;
      try {
        await options.reply(id, true);
      } catch (error) {
        logGate(error);
        await refuse(id);
        await complete(request, substitute(id));
      }
    },

    async finish(payload: FinishedEdit) {
      if (waiting?.id === payload.id) waiting.ended = true;
      const request = current;
      if (!request || payload.id !== request.id) return;
      request.finish = payload;
      if (request.release) await complete(request, payload);
    },

    async dispose() {
      disposed = true;
      const request = current;
      if (!request) return;
      request.finish ??= substitute(request.id);
      if (request.release) await complete(request, request.finish);
    },
  };
}
