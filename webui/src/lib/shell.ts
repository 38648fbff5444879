// Our own thin bridge to the host: commands, shell calls and events. The core injects
// `window.__ORVELLE_IPC__` into the top frame, which carries each message to the core as a request
// on the application's own scheme; each is answered with one JSON text, {"ok": <result>} or
// {"err": "<error text>"} (see docs/bridge.md).
import type { CommandMap, CommandName } from '$lib/generated/commands';
import { readBlockAnswer } from '$lib/listReply';

/** What the core injects for calls. */
interface OrvelleIpc {
  /**
   * With `stream` true, a compressed (big) answer comes as a stream of its inflated bytes instead
   * of as text; with 'blocks', as its compressed bytes and the header naming its blocks
   * (`BlockAnswer`). A small one is text still.
   */
  postMessage(message: string, stream?: boolean | 'blocks'): Promise<unknown>;
}

/** Platform flags the host injects before any page script runs. */
export interface PlatformGlobal {
  mobile: boolean;
  android: boolean;
  ios: boolean;
}

declare global {
  interface Window {
    __ORVELLE_IPC__?: OrvelleIpc;
    __ORVELLE_EVENT__?: (name: string, payloadJson: string) => void;
    __ORVELLE_EVENTS__?: (namesAndPayloads: string[]) => void;
    __ORVELLE_CLOSE_REQUESTED__?: () => boolean;
    __ORVELLE_PLATFORM__?: PlatformGlobal;
    __ORVELLE_TRACE__?: boolean;
  }
}

type NoArgs = Record<string, never>;

/** The shell calls the host offers (checked against the window's permissions by the core). */
export interface ShellOpMap {
  'plugin:window|close': { args: WindowTarget; result: null };
  'plugin:window|minimize': { args: NoArgs; result: null };
  'plugin:window|toggle_maximize': { args: NoArgs; result: null };
  'plugin:window|is_maximized': { args: NoArgs; result: boolean };
  'plugin:window|is_fullscreen': { args: NoArgs; result: boolean };
  'plugin:window|set_fullscreen': { args: { fullscreen: boolean }; result: null };
  'plugin:window|set_title': { args: { title: string }; result: null };
  'plugin:window|show': { args: WindowTarget; result: null };
  'plugin:window|unminimize': { args: WindowTarget; result: null };
  'plugin:window|set_focus': { args: WindowTarget; result: null };
  'plugin:window|start_dragging': { args: NoArgs; result: null };
  'plugin:window|start_resize_dragging': { args: { direction: ResizeDirection }; result: null };
  'plugin:window|get_all_windows': { args: NoArgs; result: string[] };
  'plugin:webview|set_webview_zoom': { args: { scaleFactor: number }; result: null };
  'plugin:webview|create_webview_window': { args: { options: WindowOptions }; result: null };
  'plugin:app|version': { args: NoArgs; result: string };
  'plugin:dialog|open': { args: { options: OpenDialogOptions }; result: string | string[] | null };
  'plugin:dialog|save': { args: { options: SaveDialogOptions }; result: string | null };
  'plugin:dialog|message': { args: { options: MessageDialogOptions }; result: boolean };
  'plugin:dialog|confirm': { args: { options: ConfirmDialogOptions }; result: boolean };
  'plugin:fs|read_file': { args: { path: string }; result: number[] };
  'plugin:updater|check': { args: NoArgs; result: unknown };
}

/** Name of a shell call. */
export type ShellOp = keyof ShellOpMap;

/** The window a call acts on: another window's label, or none for the calling window. */
export interface WindowTarget {
  label?: string;
}

/** An edge or corner a window resize drag starts from. */
export type ResizeDirection =
  'North' | 'South' | 'East' | 'West' | 'NorthEast' | 'NorthWest' | 'SouthEast' | 'SouthWest';

/** Options of a new window (note windows only). */
export interface WindowOptions {
  label: string;
  url: string;
  title: string;
  width: number;
  height: number;
  minWidth?: number;
  minHeight?: number;
  decorations?: boolean;
  center?: boolean;
}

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

/** Options of a native message dialog. */
export interface MessageDialogOptions {
  message: string;
  title?: string;
  kind?: 'info' | 'warning' | 'error';
}

/** Options of a native OK/Cancel question. */
export interface ConfirmDialogOptions extends MessageDialogOptions {
  okLabel?: string;
  cancelLabel?: string;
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

function ipc(): OrvelleIpc | null {
  if (typeof window === 'undefined') return null;
  return window.__ORVELLE_IPC__ ?? null;
}

// The reply envelope: {"ok": result} or {"err": text}.
function openEnvelope(reply: unknown): unknown {
  if (typeof reply !== 'string') throw 'Invalid reply from the core: not text';
  let envelope: unknown;
  try {
    envelope = JSON.parse(reply);
  } catch (error) {
    throw `Invalid reply from the core: ${errorText(error)}`;
  }
  if (typeof envelope === 'object' && envelope !== null) {
    if ('err' in envelope) throw errorText(envelope.err);
    if ('ok' in envelope) return envelope.ok ?? null;
  }
  throw 'Invalid reply from the core: no result';
}

const TRACE_OP = 'plugin:app|trace';

// While the core traces commands (ORVELLE_TRACE=1), the page adds to the same log how long each
// answer took to come back, to parse and to handle: the awaiting code runs in the microtasks
// after the reply, so it has finished by the next macrotask.
function tracePost(
  cmd: string,
  started: number,
  arrived: number,
  parsed: number,
  bytes: number,
  unit: 'chars' | 'bytes' = 'chars',
  inflated?: number,
): void {
  setTimeout(() => {
    const handled = performance.now();
    const line =
      `${cmd} sent ${started.toFixed(1)} ms bridge ${(arrived - started).toFixed(1)} ms ` +
      `parse ${(parsed - arrived).toFixed(1)} ms handle ${(handled - parsed).toFixed(1)} ms ${bytes} ${unit}` +
      (inflated === undefined ? '' : ` (${inflated} inflated)`);
    ipc()
      ?.postMessage(JSON.stringify({ cmd: TRACE_OP, args: { line } }))
      .catch(() => undefined);
  }, 0);
}

/** A compressed answer as the bridge hands it over when asked for its blocks. */
interface BlockAnswer {
  body: Uint8Array<ArrayBuffer>;
  blocks: string | null;
}

// A refresh that reads only a block or two makes so little garbage that the engine may not
// collect for many refreshes: the compressed answer (12.6 MB at 100,000 notes) goes once read.
function release(answer: BlockAnswer): void {
  const buffer = answer.body.buffer as ArrayBuffer & { transfer?: (length: number) => unknown };
  if (typeof buffer.transfer === 'function' && buffer.byteLength > 0) buffer.transfer(0);
}

function isBlockAnswer(reply: unknown): reply is BlockAnswer {
  return (
    typeof reply === 'object' &&
    reply !== null &&
    'body' in reply &&
    reply.body instanceof Uint8Array
  );
}

// How a list answer that may be big is read (listReply.ts): in pieces as it is inflated, and with
// `keep` the rows of its blocks are kept for the next answer to the same call.
interface ListReading {
  keep: boolean;
}

async function post(cmd: string, args: object, list: ListReading | null = null): Promise<unknown> {
  const target = ipc();
  if (target === null) throw NO_BRIDGE_ERROR;
  const tracing = window.__ORVELLE_TRACE__ === true && cmd !== TRACE_OP;
  const started = tracing ? performance.now() : 0;
  let reply: unknown;
  const message = JSON.stringify({ cmd, args });
  try {
    reply = await (list !== null
      ? target.postMessage(message, 'blocks')
      : target.postMessage(message));
  } catch (error) {
    // Callers rely on rejections being the plain error text, never an Error object.
    throw errorText(error);
  }
  // A compressed answer is inflated while it is read: that time is all "parse".
  const arrived = tracing ? performance.now() : 0;
  // A compressed answer is counted in the bytes of its envelope.
  const counted: { bytes: number; inflated?: number } = {
    bytes: typeof reply === 'string' ? reply.length : 0,
  };
  const inBytes = isBlockAnswer(reply);
  try {
    if (!isBlockAnswer(reply)) return openEnvelope(reply);
    try {
      return await readBlockAnswer(message, reply.body, reply.blocks, openEnvelope, {
        counted,
        keep: list?.keep === true,
      });
    } catch (error) {
      if (typeof error === 'string') throw error;
      throw `Bridge call failed: ${errorText(error)}`;
    } finally {
      release(reply);
    }
  } finally {
    if (tracing) {
      const unit = inBytes ? 'bytes' : 'chars';
      tracePost(cmd, started, arrived, performance.now(), counted.bytes, unit, counted.inflated);
    }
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
  // The reply is the core's JSON for this command; the command table names its type.
  return post(cmd, args) as Promise<CommandMap[C]['result']>;
}

/**
 * `invoke` for a command whose answer is a list that may be big (the note list): a compressed
 * answer is parsed in pieces as it is inflated, to the same list. With `again`, for a call that
 * is made again and again with the same arguments (the whole list on every refresh), the rows of
 * the answer's blocks are kept, and the next answer parses only the blocks that changed; the rows
 * of the others are the same objects, which nothing may change.
 */
export function invokeList<C extends CommandName, A extends CommandMap[C]['args']>(
  cmd: C,
  args: ExactArgs<C, A>,
  again = false,
): Promise<CommandMap[C]['result']> {
  return post(cmd, args, { keep: again }) as Promise<CommandMap[C]['result']>;
}

/** Makes a shell call (window, dialog, zoom, version); rejects with the error text. */
export function shellCall<O extends ShellOp>(
  op: O,
  args: ShellOpMap[O]['args'],
): Promise<ShellOpMap[O]['result']> {
  return post(op, args);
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

function dispatch(name: string, payloadJson: string): void {
  let payload: unknown;
  try {
    payload = payloadJson === '' ? null : JSON.parse(payloadJson);
  } catch (error) {
    console.error(`Dropped event ${name} with an unreadable payload:`, errorText(error));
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

// A batch of events, name and payload JSON text in turn, in the order the core emitted them.
// Each goes through `__ORVELLE_EVENT__` as if it had come alone, so one that fails leaves the
// others to be dispatched.
function dispatchBatch(namesAndPayloads: string[]): void {
  for (let i = 0; i + 1 < namesAndPayloads.length; i += 2) {
    const name = namesAndPayloads[i]!;
    try {
      window.__ORVELLE_EVENT__?.(name, namesAndPayloads[i + 1]!);
    } catch (error) {
      console.error(`Event ${name} failed:`, error);
    }
  }
}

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

// Ends a close that no handler kept: through the core's close protocol, so the main window
// may go to the tray; a failure leaves the window open and clears the quitting flag.
async function finishClose(): Promise<void> {
  try {
    await invoke('complete_window_close', {});
  } catch (error) {
    console.error('Failed to close window:', errorText(error));
    await invoke('cancel_window_close', {}).catch(() => {});
  }
}

async function runCloseHandlers(): Promise<void> {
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
      await invoke('cancel_window_close', {}).catch(() => {});
      return;
    }
  }
  if (!prevented) await finishClose();
}

// The core asks synchronously whether the page takes the close over; with handlers it does.
function onHostCloseRequest(): boolean {
  if (closeHandlers.size === 0) return false;
  void runCloseHandlers();
  return true;
}

/** Follows this window's close requests; without a `preventDefault` the window then closes. */
export function onCloseRequested(closeHandler: CloseHandler): Promise<UnlistenFn> {
  closeHandlers.add(closeHandler);
  return Promise.resolve(() => {
    closeHandlers.delete(closeHandler);
  });
}

/** Puts the host's entry points on the window; done once when this module loads. */
export function installHostEntryPoints(): void {
  if (typeof window === 'undefined') return;
  window.__ORVELLE_EVENT__ = dispatch;
  window.__ORVELLE_EVENTS__ = dispatchBatch;
  window.__ORVELLE_CLOSE_REQUESTED__ = onHostCloseRequest;
}

installHostEntryPoints();

/** Operations on the window that runs this page. */
export const currentWindow = {
  /** Asks to close; the page's close handlers run first. */
  close: () => shellCall('plugin:window|close', {}),
  show: () => shellCall('plugin:window|show', {}),
  unminimize: () => shellCall('plugin:window|unminimize', {}),
  minimize: () => shellCall('plugin:window|minimize', {}),
  toggleMaximize: () => shellCall('plugin:window|toggle_maximize', {}),
  isMaximized: () => shellCall('plugin:window|is_maximized', {}),
  isFullscreen: () => shellCall('plugin:window|is_fullscreen', {}),
  setFullscreen: (fullscreen: boolean) => shellCall('plugin:window|set_fullscreen', { fullscreen }),
  setFocus: () => shellCall('plugin:window|set_focus', {}),
  setTitle: (title: string) => shellCall('plugin:window|set_title', { title }),
  startDragging: () => shellCall('plugin:window|start_dragging', {}),
  startResizeDragging: (direction: ResizeDirection) =>
    shellCall('plugin:window|start_resize_dragging', { direction }),
  setZoom: (scaleFactor: number) => shellCall('plugin:webview|set_webview_zoom', { scaleFactor }),
  onCloseRequested,
} as const;

/** Labels of every open window of the application. */
export function allWindowLabels(): Promise<string[]> {
  return shellCall('plugin:window|get_all_windows', {});
}

/** Opens a note window with the given label and page URL. */
export function createWindow(options: WindowOptions): Promise<null> {
  return shellCall('plugin:webview|create_webview_window', { options });
}

/** The running application's version. */
export function getVersion(): Promise<string> {
  return shellCall('plugin:app|version', {});
}

/** Shows the native open dialog; null when the user cancelled. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return shellCall('plugin:dialog|open', { options });
}

/** Shows the native save dialog; null when the user cancelled. */
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return shellCall('plugin:dialog|save', { options });
}

/** Shows a native message dialog. */
export function messageDialog(options: MessageDialogOptions): Promise<boolean> {
  return shellCall('plugin:dialog|message', { options });
}

/** Asks a native OK/Cancel question; true when the user chose OK. */
export function confirmDialog(options: ConfirmDialogOptions): Promise<boolean> {
  return shellCall('plugin:dialog|confirm', { options });
}

/** Reads a file the user picked or dropped, as byte values. */
export function readFile(path: string): Promise<number[]> {
  return shellCall('plugin:fs|read_file', { path });
}
