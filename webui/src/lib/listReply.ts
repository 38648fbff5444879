// A big list answer read while it is inflated, a few hundred kilobytes of rows at a time, instead
// of as one text parsed whole: the whole text of the note list at 100,000 notes is 45 million
// characters, held twice over (90 MB) once one of them is outside Latin-1, and what one parse of
// it leaves behind made the web process grow by about 200 MB with every full refresh. Pieces are
// decoded on their own, so most come out as one-byte text, and each is garbage as soon as its rows
// are out.

import { backgroundTurn } from './foreground';

/** The envelope's start when the answer is a list. */
const LIST_START = new TextEncoder().encode('{"ok":[');
const LIST_END = ']}';
/** Bytes gathered before rows are taken out of them. */
export const PIECE_BYTES = 256 * 1024;
const MAX_MISSES = 4;

/** Work between two turns of the event loop while rows are parsed, in milliseconds: short enough
 * for a click to be taken, long enough that the frames drawn between slices do not stretch the
 * read (at 8 ms the tree of a 100,000-note vault came about 0.4 s later than with the list read
 * whole). */
const SLICE_MS = 40;

// Lets the page's other tasks (a click, a frame) run: a message comes back as a task of its own,
// without the clamping a chain of timers gets.
function nextTask(): Promise<void> {
  if (typeof MessageChannel === 'undefined') return new Promise((done) => setTimeout(done, 0));
  return new Promise((done) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      done();
    };
    channel.port2.postMessage(null);
  });
}

const COMMA = 0x2c;
const CLOSE_BRACE = 0x7d;
const OPEN_BRACE = 0x7b;
const QUOTE = 0x22;

// The first `},{"` in `bytes` at or after `from`, outside its first and last bytes: mostly the
// comma between two objects of the list. It may also be a string's last characters and its
// closing quote, or sit between objects nested in an element; the piece up to it then ends
// inside a string or an object, which never parses, and the next one is tried.
function nextBoundary(bytes: Uint8Array, from: number): number {
  let at = Math.max(1, from);
  while (at < bytes.length - 2) {
    at = bytes.indexOf(COMMA, at);
    if (at < 0 || at >= bytes.length - 2) return -1;
    if (bytes[at - 1] === CLOSE_BRACE && bytes[at + 1] === OPEN_BRACE && bytes[at + 2] === QUOTE) {
      return at;
    }
    at += 1;
  }
  return -1;
}

function startsWithList(parts: readonly Uint8Array[]): boolean | null {
  let seen = 0;
  for (const part of parts) {
    for (let i = 0; i < part.length && seen < LIST_START.length; i++, seen++) {
      if (part[i] !== LIST_START[seen]) return false;
    }
    if (seen === LIST_START.length) return true;
  }
  return null;
}

function join(parts: readonly Uint8Array[], total: number): Uint8Array {
  if (parts.length === 1) return parts[0]!;
  const out = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/**
 * Reads an answer envelope from its bytes. A list answer, `{"ok":[...]}`, is parsed in pieces
 * into the same list a parse of the whole text gives; any other envelope is handed to `open` as
 * text. Whatever does not parse in pieces is parsed whole at the end, so an answer that is no
 * valid JSON fails as it would. Rows are taken out every `pieceBytes`, and the page's other tasks
 * run every `sliceMs`, after which the read goes on once `turn` resolves; `counted.bytes` adds up
 * the bytes read.
 */
export async function readEnvelope(
  stream: ReadableStream<Uint8Array>,
  open: (text: string) => unknown,
  {
    pieceBytes = PIECE_BYTES,
    sliceMs = SLICE_MS,
    counted = { bytes: 0 },
    turn = backgroundTurn,
  }: {
    pieceBytes?: number;
    sliceMs?: number;
    counted?: { bytes: number };
    turn?: () => Promise<void>;
  } = {},
): Promise<unknown> {
  const reader = stream.getReader();
  const decoder = new TextDecoder();
  const rows: unknown[] = [];
  // Bytes not taken into rows yet, and whether the envelope is a list (null: not known yet).
  let parts: Uint8Array[] = [];
  let total = 0;
  let list: boolean | null = null;
  // Pieces in a row that did not parse; past a few the rest is read whole.
  let misses = 0;
  let sliceStart = performance.now();
  const take = (upTo: number) => {
    // Parts end at the bytes the reader gave, which may cut a character: the decoder carries it.
    const last = parts[parts.length - 1]!;
    let text = '[';
    for (let i = 0; i < parts.length - 1; i++) text += decoder.decode(parts[i], { stream: true });
    text += decoder.decode(last.subarray(0, upTo)) + ']';
    let piece: unknown[];
    try {
      piece = JSON.parse(text) as unknown[];
    } catch {
      return false;
    }
    for (const row of piece) rows.push(row);
    const rest = last.subarray(upTo + 1);
    parts = rest.length > 0 ? [rest] : [];
    total = rest.length;
    return true;
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (value.length === 0) continue;
    counted.bytes += value.length;
    parts.push(value);
    total += value.length;
    if (list === null) {
      list = startsWithList(parts);
      if (list === true) {
        const whole = join(parts, total).subarray(LIST_START.length);
        parts = whole.length > 0 ? [whole] : [];
        total = whole.length;
      }
    }
    // The inflater hands over a few megabytes at a time; they are cut into pieces of about
    // `pieceBytes`, so one character outside Latin-1 makes only its own piece two-byte text.
    while (list === true && misses < MAX_MISSES && total >= pieceBytes) {
      const last = parts[parts.length - 1]!;
      let from = pieceBytes - (total - last.length);
      let taken = false;
      while (misses < MAX_MISSES) {
        const boundary = nextBoundary(last, from);
        if (boundary < 0) break;
        if (take(boundary)) {
          misses = 0;
          taken = true;
          break;
        }
        misses += 1;
        from = boundary + 1;
      }
      if (!taken) break;
      // The inflated bytes come in microtasks: without a turn the whole list is one long task,
      // and a note opened meanwhile waits for all of it. Such a note goes first: the rest of the
      // list waits until it is shown.
      if (performance.now() - sliceStart >= sliceMs) {
        await nextTask();
        await turn();
        sliceStart = performance.now();
      }
    }
  }
  if (list !== true) return open(decoder.decode(join(parts, total)));
  const rest = decoder.decode(join(parts, total));
  if (!rest.endsWith(LIST_END)) {
    return open(decoder.decode(LIST_START) + serializedRows(rows) + rest);
  }
  const tail = rest.slice(0, -LIST_END.length);
  if (tail.trim() !== '') {
    let piece: unknown[];
    try {
      piece = JSON.parse('[' + tail + ']') as unknown[];
    } catch {
      return open(decoder.decode(LIST_START) + serializedRows(rows) + rest);
    }
    for (const row of piece) rows.push(row);
  }
  return rows;
}

// The rows already taken, as the text they came from, for a list read whole after all.
function serializedRows(rows: readonly unknown[]): string {
  if (rows.length === 0) return '';
  return JSON.stringify(rows).slice(1, -1) + ',';
}
