// Our own thin bridge to the host: commands, shell operations and events. The host answers
// each posted message with a promise that resolves with the result's JSON text or rejects
// with an Error whose message is the error text.
import type { CommandMap, CommandName } from '$lib/generated/commands';

/** What the host's script message handler offers. */
interface OrvelleMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

/** Platform flags the host injects before any page script runs. */
export interface PlatformGlobal {
  mobile: boolean;
  android: boolean;
  ios: boolean;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { orvelle?: OrvelleMessageHandler } };
    __ORVELLE_EVENT__?: (name: string, payloadJson: string) => void;
    __ORVELLE_PLATFORM__?: PlatformGlobal;
  }
}

/** The shell operations the host offers, with their arguments and results. */
export interface ShellOpMap {
  'window.close': { args: Record<string, never>; result: null };
  'window.destroy': { args: Record<string, never>; result: null };
  'window.show': { args: Record<string, never>; result: null };
  'window.hide': { args: Record<string, never>; result: null };
  'window.minimize': { args: Record<string, never>; result: null };
  'window.toggleMaximize': { args: Record<string, never>; result: null };
  'window.setFocus': { args: Record<string, never>; result: null };
  'window.setTitle': { args: { title: string }; result: null };
  'window.startDragging': { args: Record<string, never>; result: null };
  'window.isMaximized': { args: Record<string, never>; result: boolean };
  'window.label': { args: Record<string, never>; result: string };
  'window.create': {
    args: { label: string; url: string; title: string; width: number; height: number };
    result: null;
  };
  'app.version': { args: Record<string, never>; result: string };
  'webview.setZoom': { args: { factor: number }; result: null };
  'dialog.open': { args: OpenDialogOptions; result: string | string[] | null };
  'dialog.save': { args: SaveDialogOptions; result: string | null };
  'event.listenReady': { args: Record<string, never>; result: null };
}

/** Name of a shell operation. */
export type ShellOp = keyof ShellOpMap;

/** A file-type filter of the native dialogs. */
export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** Options of the native open dialog. */
export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  title?: string;
  defaultPath?: string;
}

/** Options of the native save dialog. */
export interface SaveDialogOptions {
  filters?: DialogFilter[];
  title?: string;
  defaultPath?: string;
}

/** The bridge is missing: the page runs outside the application (a plain browser). */
export const NO_BRIDGE_ERROR = 'The Orvelle core is not available in this window.';

/** Turns any rejection into the text the interface shows or logs. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && 'message' in error) {
    const message = error.message;
    if (typeof message === 'string') return message;
  }
  return String(error);
}

function handler(): OrvelleMessageHandler | null {
  if (typeof window === 'undefined') return null;
  return window.webkit?.messageHandlers?.orvelle ?? null;
}

// The host replies with JSON text; a reply that is not text is taken as already decoded.
function decodeReply(reply: unknown): unknown {
  if (typeof reply !== 'string') return reply ?? null;
  if (reply === '') return null;
  return JSON.parse(reply);
}

async function post(message: Record<string, unknown>): Promise<unknown> {
  const target = handler();
  if (target === null) throw NO_BRIDGE_ERROR;
  let reply: unknown;
  try {
    reply = await target.postMessage(JSON.stringify(message));
  } catch (error) {
    // Callers rely on rejections being the plain error text, never an Error object.
    throw errorText(error);
  }
  try {
    return decodeReply(reply);
  } catch (error) {
    throw `Invalid reply from the core: ${errorText(error)}`;
  }
}

/** Arguments of a command with no key beyond the declared ones (also for commands without any). */
export type ExactArgs<C extends CommandName, A> = A &
  Record<Exclude<keyof A, keyof CommandMap[C]['args']>, never>;

/** Calls one of the core's commands; rejects with the command's error text. */
export function invoke<C extends CommandName, A extends CommandMap[C]['args']>(
  cmd: C,
  args: ExactArgs<C, A>,
): Promise<CommandMap[C]['result']> {
  return post({ kind: 'invoke', cmd, args });
}

/** Calls a shell operation (window, dialog, zoom, version); rejects with the error text. */
export function shellCall<O extends ShellOp>(
  op: O,
  args: ShellOpMap[O]['args'],
): Promise<ShellOpMap[O]['result']> {
  return post({ kind: 'shell', op, args }) as Promise<ShellOpMap[O]['result']>;
}

/** The record an event handler receives; only `payload` carries meaning. */
export interface ShellEvent<T> {
  event: string;
  payload: T;
}

/** Removes one event registration; calling it again does nothing. */
export type UnlistenFn = () => void;

type RawHandler = (event: ShellEvent<unknown>) => void;

const listeners = new Map<string, Set<RawHandler>>();

/** The event name under which the host reports a request to close this window. */
export const CLOSE_REQUESTED_EVENT = 'orvelle://close-requested';

function dispatch(name: string, payloadJson: string): void {
  let payload: unknown;
  try {
    payload = payloadJson === '' ? null : JSON.parse(payloadJson);
  } catch (error) {
    console.error(`Dropped event ${name} with an unreadable payload:`, errorText(error));
    return;
  }
  if (name === CLOSE_REQUESTED_EVENT) {
    void handleCloseRequest();
    return;
  }
  const registered = listeners.get(name);
  if (registered === undefined) return;
  // A copy, so a handler that unlistens does not disturb this delivery.
  for (const listener of [...registered]) {
    try {
      listener({ event: name, payload });
    } catch (error) {
      console.error(`Event handler for ${name} failed:`, error);
    }
  }
}

/** Puts the host's event entry point on the window; done once when this module loads. */
export function installEventReceiver(): void {
  if (typeof window === 'undefined') return;
  window.__ORVELLE_EVENT__ = dispatch;
}

installEventReceiver();

/** Registers a handler for an event sent to every window; resolves its unlisten function. */
export function listenRaw<T>(
  name: string,
  handlerFn: (event: ShellEvent<T>) => void,
): Promise<UnlistenFn> {
  const wrapped = handlerFn as RawHandler;
  let set = listeners.get(name);
  if (set === undefined) {
    set = new Set();
    listeners.set(name, set);
  }
  set.add(wrapped);
  let active = true;
  return Promise.resolve(() => {
    if (!active) return;
    active = false;
    const current = listeners.get(name);
    current?.delete(wrapped);
    if (current?.size === 0) listeners.delete(name);
  });
}

/** How many handlers are registered for an event; lets tests see that nothing leaked. */
export function listenerCount(name: string): number {
  return listeners.get(name)?.size ?? 0;
}

/** A close request; a handler that takes over the close calls `preventDefault`. */
export interface CloseRequestedEvent {
  preventDefault(): void;
  readonly defaultPrevented: boolean;
}

type CloseHandler = (event: CloseRequestedEvent) => void | Promise<void>;

const closeHandlers = new Set<CloseHandler>();

async function handleCloseRequest(): Promise<void> {
  let prevented = false;
  const event: CloseRequestedEvent = {
    preventDefault() {
      prevented = true;
    },
    get defaultPrevented() {
      return prevented;
    },
  };
  for (const closeHandler of [...closeHandlers]) {
    try {
      await closeHandler(event);
    } catch (error) {
      // A handler that failed may not have saved yet: keep the window rather than lose edits.
      console.error('Failed to handle close request:', errorText(error));
      return;
    }
  }
  if (prevented) return;
  try {
    await shellCall('window.destroy', {});
  } catch (error) {
    console.error('Failed to close window:', errorText(error));
  }
}

/** Follows this window's close requests; without a `preventDefault` the window is destroyed. */
export function onCloseRequested(closeHandler: CloseHandler): Promise<UnlistenFn> {
  closeHandlers.add(closeHandler);
  return Promise.resolve(() => {
    closeHandlers.delete(closeHandler);
  });
}

/** Operations on the window that runs this page. */
export const currentWindow = {
  close: () => shellCall('window.close', {}),
  destroy: () => shellCall('window.destroy', {}),
  show: () => shellCall('window.show', {}),
  hide: () => shellCall('window.hide', {}),
  minimize: () => shellCall('window.minimize', {}),
  toggleMaximize: () => shellCall('window.toggleMaximize', {}),
  setFocus: () => shellCall('window.setFocus', {}),
  setTitle: (title: string) => shellCall('window.setTitle', { title }),
  startDragging: () => shellCall('window.startDragging', {}),
  isMaximized: () => shellCall('window.isMaximized', {}),
  label: () => shellCall('window.label', {}),
  setZoom: (factor: number) => shellCall('webview.setZoom', { factor }),
  onCloseRequested,
} as const;

/** Opens a note window (or another window of ours) with the given label and page URL. */
export function createWindow(options: ShellOpMap['window.create']['args']): Promise<null> {
  return shellCall('window.create', options);
}

/** The running application's version. */
export function getVersion(): Promise<string> {
  return shellCall('app.version', {});
}

/** Shows the native open dialog; null when the user cancelled. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return shellCall('dialog.open', options);
}

/** Shows the native save dialog; null when the user cancelled. */
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return shellCall('dialog.save', options);
}
