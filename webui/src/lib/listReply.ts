// A big list answer read while it is inflated, a few hundred kilobytes of rows at a time, instead
// of as one text parsed whole: the whole text of the note list at 100,000 notes is 45 million
// characters, held twice over (90 MB) once one of them is outside Latin-1, and what one parse of
// it leaves behind made the web process grow by about 200 MB with every full refresh. Pieces are
// decoded on their own, so most come out as one-byte text, and each is garbage as soon as its rows
// are out. A compressed answer names its blocks, which the core cuts between rows: the rows of the
// blocks of the last answer to the same message are kept, and a refresh, which mostly answers the
// same blocks again, inflates and parses only the others and makes no new rows for the rest.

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

// Rows taken out of the bytes of a list as they come, one piece at a time.
class RowTaker {
  readonly rows: unknown[] = [];
  // Bytes not taken into rows yet.
  private parts: Uint8Array[] = [];
  total = 0;
  // Pieces in a row that did not parse; past a few the rest is read whole.
  misses = 0;
  private readonly decoder = new TextDecoder();

  add(bytes: Uint8Array): void {
    this.parts.push(bytes);
    this.total += bytes.length;
  }

  get held(): readonly Uint8Array[] {
    return this.parts;
  }

  skip(count: number): void {
    const whole = join(this.parts, this.total).subarray(count);
    this.parts = whole.length > 0 ? [whole] : [];
    this.total = whole.length;
  }

  // The held bytes up to the comma at `upTo` in the last part, as rows; false when they do not
  // parse (they stay held).
  private take(upTo: number): boolean {
    // Parts end at the bytes the reader gave, which may cut a character: the decoder carries it.
    const parts = this.parts;
    const last = parts[parts.length - 1]!;
    let text = '[';
    for (let i = 0; i < parts.length - 1; i++) {
      text += this.decoder.decode(parts[i], { stream: true });
    }
    text += this.decoder.decode(last.subarray(0, upTo)) + ']';
    let piece: unknown[];
    try {
      piece = JSON.parse(text) as unknown[];
    } catch {
      return false;
    }
    for (const row of piece) this.rows.push(row);
    const rest = last.subarray(upTo + 1);
    this.parts = rest.length > 0 ? [rest] : [];
    this.total = rest.length;
    return true;
  }

  // Rows of about `pieceBytes`, cut where one object of the list ends and the next begins; false
  // when no cut there parses. The inflater hands over a few megabytes at a time: cut into pieces,
  // one character outside Latin-1 makes only its own piece two-byte text.
  takePiece(pieceBytes: number): boolean {
    const last = this.parts[this.parts.length - 1]!;
    let from = pieceBytes - (this.total - last.length);
    while (this.misses < MAX_MISSES) {
      const boundary = nextBoundary(last, from);
      if (boundary < 0) return false;
      if (this.take(boundary)) {
        this.misses = 0;
        return true;
      }
      this.misses += 1;
      from = boundary + 1;
    }
    return false;
  }

  // Everything held, which ends with the comma after an element: false when it does not parse
  // on its own (a block cut inside a string or an element), and it stays held.
  takeAll(): boolean {
    if (this.total === 0) return true;
    const last = this.parts[this.parts.length - 1]!;
    if (last.length === 0 || last[last.length - 1] !== COMMA) return false;
    return this.take(last.length - 1);
  }

  text(): string {
    return this.decoder.decode(join(this.parts, this.total));
  }
}

/** Reading options; `counted.bytes` adds up the bytes read. */
export interface ReadOptions {
  pieceBytes?: number;
  sliceMs?: number;
  counted?: { bytes: number; inflated?: number };
  turn?: () => Promise<void>;
}

// `size` bytes of the stream are block `index` of the answer.
interface Segment {
  index: number;
  size: number;
}

type Read =
  // The rows, and for each segment the rows from it: their range in `rows`, and whether it held
  // exactly those (it began and ended where rows did).
  | { rows: unknown[]; ranges: Array<[number, number]>; exact: boolean[] }
  // What `open` made of the answer read whole, or null when there was no `open`.
  | { whole: unknown };

/**
 * Reads rows from a stream of some of an answer's blocks, in their order: `segments` says which
 * and how long (block `last` is the answer's last). Block ends are cuts of their own, so the rows
 * of most blocks are known. Without `open` the stream may skip blocks; whatever does not parse
 * then gives `{ whole: null }`. With `open` it is the whole answer, and whatever does not parse
 * in pieces is handed to `open` as text.
 */
async function readSegments(
  stream: ReadableStream<Uint8Array>,
  segments: readonly Segment[],
  last: number,
  open: ((text: string) => unknown) | null,
  {
    pieceBytes = PIECE_BYTES,
    sliceMs = SLICE_MS,
    counted = { bytes: 0 },
    turn = backgroundTurn,
  }: ReadOptions,
): Promise<Read> {
  const reader = stream.getReader();
  const taker = new RowTaker();
  const head = segments[0]?.index === 0;
  const tail = segments[segments.length - 1]?.index === last;
  // Whether the envelope is a list (null: not known yet). A stream that skips the first block
  // comes from an answer whose first block was a list's.
  let list: boolean | null = head ? null : true;
  const ranges: Array<[number, number]> = [];
  const exact: boolean[] = [];
  let seg = 0;
  // The answer's last block runs to the stream's end.
  const sizeOf = (at: number) =>
    at >= segments.length || (tail && at === segments.length - 1) ? Infinity : segments[at]!.size;
  let left = sizeOf(0);
  let from = 0;
  let fromExact = true;
  let broken = false;
  // At a block's end its rows are taken; where the stream skips blocks next, or ends, they must
  // have been, or the rows would not line up with the blocks between.
  const endSegment = () => {
    let ended = false;
    if (list === true && taker.misses < MAX_MISSES) ended = taker.takeAll();
    ranges.push([from, taker.rows.length]);
    exact.push(fromExact && ended);
    from = taker.rows.length;
    fromExact = ended;
    const next = segments[seg + 1];
    if (!ended && (next === undefined || next.index !== segments[seg]!.index + 1)) broken = true;
    seg += 1;
    left = sizeOf(seg);
  };
  const whole = (text: string): Read => ({ whole: open === null ? null : open(text) });
  let sliceStart = performance.now();
  const breathe = async () => {
    // The inflated bytes come in microtasks: without a turn the whole list is one long task,
    // and a note opened meanwhile waits for all of it. Such a note goes first: the rest of the
    // list waits until it is shown.
    if (performance.now() - sliceStart < sliceMs) return;
    await nextTask();
    await turn();
    sliceStart = performance.now();
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (value.length === 0) continue;
    counted.bytes += value.length;
    let chunk = value;
    while (chunk.length > 0) {
      const size = Math.min(chunk.length, left);
      taker.add(size === chunk.length ? chunk : chunk.subarray(0, size));
      chunk = chunk.subarray(size);
      left -= size;
      if (list === null) {
        list = startsWithList(taker.held);
        if (list === true) taker.skip(LIST_START.length);
      }
      while (list === true && taker.misses < MAX_MISSES && taker.total >= pieceBytes) {
        if (!taker.takePiece(pieceBytes)) break;
        await breathe();
      }
      if (left === 0) {
        endSegment();
        if (broken) {
          await reader.cancel();
          return { whole: null };
        }
        await breathe();
      }
    }
  }
  if (!tail) {
    // A stream that ends before the answer does ends on a block's end.
    if (seg !== segments.length || taker.total > 0) return { whole: null };
    return { rows: taker.rows, ranges, exact };
  }
  if (list !== true) return whole(taker.text());
  const rest = taker.text();
  const listStart = '{"ok":[';
  if (!rest.endsWith(LIST_END)) return whole(listStart + serializedRows(taker.rows) + rest);
  const end = rest.slice(0, -LIST_END.length);
  if (end.trim() !== '') {
    let piece: unknown[];
    try {
      piece = JSON.parse('[' + end + ']') as unknown[];
    } catch {
      return whole(listStart + serializedRows(taker.rows) + rest);
    }
    for (const row of piece) taker.rows.push(row);
  }
  ranges.push([from, taker.rows.length]);
  exact.push(fromExact);
  return { rows: taker.rows, ranges, exact };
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
  options: ReadOptions = {},
): Promise<unknown> {
  const read = await readSegments(stream, [{ index: 0, size: Infinity }], 0, open, options);
  return 'whole' in read ? read.whole : read.rows;
}

// The rows already taken, as the text they came from, for a list read whole after all.
function serializedRows(rows: readonly unknown[]): string {
  if (rows.length === 0) return '';
  return JSON.stringify(rows).slice(1, -1) + ',';
}

/** A block of a compressed answer, as the core names it. */
export interface AnswerBlock {
  /** Stands for the block's bytes: blocks of equal key are equal bytes. */
  key: string;
  /** Its compressed bytes, which follow one another after the member's header. */
  packed: number;
  size: number;
  crc: number;
}

// The gzip member as the core writes it: a header without optional fields, the blocks, an empty
// final block and the trailer.
const MEMBER_HEAD: Uint8Array<ArrayBuffer> = Uint8Array.of(0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3);
const LAST_BLOCK: Uint8Array<ArrayBuffer> = Uint8Array.of(3, 0);
const TRAILER_BYTES = 8;

const DIGITS = /^\d+$/;

/** The blocks a compressed answer's header names, or null when they do not make up its body. */
export function answerBlocks(
  header: string | null,
  body: Uint8Array<ArrayBuffer>,
): AnswerBlock[] | null {
  if (header === null || header === '') return null;
  const blocks: AnswerBlock[] = [];
  let packed = 0;
  let size = 0;
  for (const entry of header.split(',')) {
    const fields = entry.split(':');
    if (fields.length !== 4 || fields[0] === '') return null;
    if (!fields.slice(1).every((field) => DIGITS.test(field))) return null;
    const block = {
      key: fields[0]!,
      packed: Number(fields[1]),
      size: Number(fields[2]),
      crc: Number(fields[3]),
    };
    packed += block.packed;
    size += block.size;
    blocks.push(block);
  }
  const end = body.length;
  if (end !== MEMBER_HEAD.length + packed + LAST_BLOCK.length + TRAILER_BYTES) return null;
  if (MEMBER_HEAD.some((byte, i) => i !== 9 && body[i] !== byte)) return null;
  const stated =
    (body[end - 4]! | (body[end - 3]! << 8) | (body[end - 2]! << 16) | (body[end - 1]! << 24)) >>>
    0;
  if (stated !== size % 2 ** 32) return null;
  return blocks;
}

/** The page inflates in pieces of this many bytes (the shell's `kInflateChunkBytes`). */
const INFLATE_CHUNK_BYTES = 1 << 20;

// A gzip member inflated: fed in large pieces, as a stream of the body's own small pieces took
// longer.
function inflated(parts: ReadonlyArray<Uint8Array<ArrayBuffer>>): ReadableStream<Uint8Array> {
  let part = 0;
  let at = 0;
  const source = new ReadableStream<Uint8Array<ArrayBuffer>>({
    pull(controller) {
      while (part < parts.length && at >= parts[part]!.length) {
        part += 1;
        at = 0;
      }
      if (part >= parts.length) {
        controller.close();
        return;
      }
      const bytes = parts[part]!;
      controller.enqueue(bytes.subarray(at, at + INFLATE_CHUNK_BYTES));
      at += INFLATE_CHUNK_BYTES;
    },
  });
  return source.pipeThrough(new DecompressionStream('gzip'));
}

function le32(value: number): Uint8Array<ArrayBuffer> {
  return Uint8Array.of(value & 0xff, (value >>> 8) & 0xff, (value >>> 16) & 0xff, value >>> 24);
}

// Blocks of the answer, each inflated as a gzip member of its own, so that its length and its
// CRC are checked, one after another into one stream.
function inflatedBlocks(
  body: Uint8Array<ArrayBuffer>,
  blocks: readonly AnswerBlock[],
  wanted: readonly number[],
): ReadableStream<Uint8Array> {
  const starts: number[] = [];
  let at = MEMBER_HEAD.length;
  for (const block of blocks) {
    starts.push(at);
    at += block.packed;
  }
  let next = 0;
  let current: ReadableStreamDefaultReader<Uint8Array> | null = null;
  return new ReadableStream<Uint8Array>({
    async pull(controller) {
      for (;;) {
        if (current === null) {
          const index = wanted[next];
          if (index === undefined) {
            controller.close();
            return;
          }
          next += 1;
          const block = blocks[index]!;
          const start = starts[index]!;
          const packed = body.subarray(start, start + block.packed);
          current = inflated([
            MEMBER_HEAD,
            packed,
            LAST_BLOCK,
            le32(block.crc),
            le32(block.size),
          ]).getReader();
        }
        const { done, value } = await current.read();
        if (!done) {
          controller.enqueue(value);
          return;
        }
        current = null;
      }
    },
    async cancel() {
      await current?.cancel();
    },
  });
}

/** Answers whose blocks' rows are kept for the next answer to the same message. */
const KEPT_MESSAGES = 4;

// The rows of each block of the last answer to a message, by the block's key. The rows are the
// ones the page got, shared with the next answer where its blocks are the same bytes: nothing may
// change them.
const keptRows = new Map<string, Map<string, unknown[]>>();

function keep(message: string, rows: Map<string, unknown[]>): void {
  keptRows.delete(message);
  keptRows.set(message, rows);
  for (const oldest of keptRows.keys()) {
    if (keptRows.size <= KEPT_MESSAGES) break;
    keptRows.delete(oldest);
  }
}

/** Forgets every kept row (for tests). */
export function forgetKeptRows(): void {
  keptRows.clear();
}

// The answer from the rows kept of the blocks seen before and the other blocks read now; null when
// those did not read as rows on their own.
async function readChanged(
  body: Uint8Array<ArrayBuffer>,
  blocks: readonly AnswerBlock[],
  known: ReadonlyArray<unknown[] | undefined>,
  options: ReadOptions,
): Promise<{ rows: unknown[]; kept: Map<string, unknown[]> } | null> {
  const wanted: number[] = [];
  known.forEach((rows, index) => {
    if (rows === undefined) wanted.push(index);
  });
  let read: Read = { rows: [], ranges: [], exact: [] };
  if (wanted.length > 0) {
    const segments = wanted.map((index) => ({ index, size: blocks[index]!.size }));
    try {
      read = await readSegments(
        inflatedBlocks(body, blocks, wanted),
        segments,
        blocks.length - 1,
        null,
        options,
      );
    } catch {
      return null;
    }
    if ('whole' in read) return null;
  }
  const rows: unknown[] = [];
  const kept = new Map<string, unknown[]>();
  let segment = 0;
  for (let index = 0; index < blocks.length; index++) {
    const key = blocks[index]!.key;
    const same = known[index];
    if (same !== undefined) {
      for (const row of same) rows.push(row);
      kept.set(key, same);
      continue;
    }
    const [from, to] = read.ranges[segment]!;
    for (let i = from; i < to; i++) rows.push(read.rows[i]);
    if (read.exact[segment] === true) kept.set(key, read.rows.slice(from, to));
    segment += 1;
  }
  return { rows, kept };
}

/**
 * Reads a compressed list answer to `message` (its gzip `body`, its blocks named by `header`):
 * into the same list a parse of its whole text gives, as `readEnvelope` does. With `keep`, the
 * rows of the blocks of the last answer to the same message are kept, and the blocks seen then
 * are not inflated or parsed again: a refresh of the whole note list reads only the blocks around
 * what changed. `counted.bytes` adds up the answer's bytes, `counted.inflated` those inflated.
 */
export async function readBlockAnswer(
  message: string,
  body: Uint8Array<ArrayBuffer>,
  header: string | null,
  open: (text: string) => unknown,
  { keep: keeping = true, ...options }: ReadOptions & { keep?: boolean } = {},
): Promise<unknown> {
  const counted = options.counted ?? { bytes: 0 };
  const inflatedBytes = { bytes: 0 };
  const own = { ...options, counted: inflatedBytes };
  const done = (value: unknown, size: number) => {
    counted.bytes += size;
    counted.inflated = (counted.inflated ?? 0) + inflatedBytes.bytes;
    return value;
  };
  const blocks = keeping ? answerBlocks(header, body) : null;
  if (blocks === null) {
    const value = await readEnvelope(inflated([body]), open, own);
    return done(value, inflatedBytes.bytes);
  }
  const size = blocks.reduce((sum, block) => sum + block.size, 0);
  const before = keptRows.get(message);
  const known = blocks.map((block) => before?.get(block.key));
  if (known.some((rows) => rows !== undefined)) {
    const changed = await readChanged(body, blocks, known, own);
    if (changed !== null) {
      keep(message, changed.kept);
      return done(changed.rows, size);
    }
  }
  // Read afresh: the whole member in one stream, as a first answer is.
  const segments = blocks.map((block, index) => ({ index, size: block.size }));
  const read = await readSegments(inflated([body]), segments, blocks.length - 1, open, own);
  if ('whole' in read) {
    keptRows.delete(message);
    return done(read.whole, size);
  }
  const kept = new Map<string, unknown[]>();
  read.exact.forEach((exact, index) => {
    const [from, to] = read.ranges[index]!;
    if (exact) kept.set(blocks[index]!.key, read.rows.slice(from, to));
  });
  keep(message, kept);
  return done(read.rows, size);
}
