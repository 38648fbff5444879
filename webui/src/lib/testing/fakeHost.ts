// A stand-in for the core's bridge: records every posted message and answers as the core
// does, with {"ok": result} or {"err": text} as JSON text.
import { vi } from 'vitest';

/** A message as the page posted it. */
export interface PostedMessage {
  cmd: string;
  args: Record<string, unknown>;
}

/** Decides the reply to one message: a value to send back, or throw a string to fail. */
export type Responder = (message: PostedMessage) => unknown;

/** Installs the fake bridge on `window` and returns what it saw. */
export function installFakeHost(responder: Responder = () => null) {
  const posted: PostedMessage[] = [];
  const postMessage = vi.fn((text: string) => {
    const message = JSON.parse(text) as PostedMessage;
    posted.push(message);
    try {
      return Promise.resolve(JSON.stringify({ ok: responder(message) ?? null }));
    } catch (error) {
      return Promise.resolve(JSON.stringify({ err: String(error) }));
    }
  });
  window.__ORVELLE_IPC__ = { postMessage };
  return {
    posted,
    postMessage,
    /** Delivers an event the way the core does: in a batch, its payload as JSON text. */
    emit(name: string, payload: unknown) {
      window.__ORVELLE_EVENTS__?.([name, JSON.stringify(payload)]);
    },
    /** Asks the page to close the way the core does; true when the page took it over. */
    requestClose(): boolean {
      return window.__ORVELLE_CLOSE_REQUESTED__?.() ?? false;
    },
    uninstall() {
      delete window.__ORVELLE_IPC__;
    },
  };
}
