// A stand-in for the host's message handler: records every posted message and answers the
// way the real bridge does (JSON text on success, an Error carrying the text on failure).
import { vi } from 'vitest';

/** A message as the page posted it. */
export interface PostedMessage {
  kind: 'invoke' | 'shell';
  cmd?: string;
  op?: string;
  args: Record<string, unknown>;
}

/** Decides the reply to one message: a value to send back, or throw a string to fail. */
export type Responder = (message: PostedMessage) => unknown;

/** Installs the fake host on `window` and returns what it saw. */
export function installFakeHost(responder: Responder = () => null) {
  const posted: PostedMessage[] = [];
  const postMessage = vi.fn((text: string) => {
    const message = JSON.parse(text) as PostedMessage;
    posted.push(message);
    try {
      const result = responder(message);
      return Promise.resolve(JSON.stringify(result ?? null));
    } catch (error) {
      return Promise.reject(new Error(String(error)));
    }
  });
  window.webkit = { messageHandlers: { orvelle: { postMessage } } };
  return {
    posted,
    postMessage,
    /** Delivers an event the way the host does, with the payload as JSON text. */
    emit(name: string, payload: unknown) {
      window.__ORVELLE_EVENT__?.(name, JSON.stringify(payload));
    },
    uninstall() {
      delete window.webkit;
    },
  };
}
