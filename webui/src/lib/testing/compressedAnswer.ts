// Compressed answers for tests of the page's reading of them, made as the core makes them
// (src/platform/bridge_request.cpp, whose tests check the same layout from its side).
import { createHash } from 'node:crypto';
import { constants as zlibConstants, crc32, deflateRawSync } from 'node:zlib';

// A compressed answer made the way the core makes one: the result's text cut into blocks where
// an element of the list starts (`},{` or `],[`) at places `cuts` picks, each block compressed on
// its own as raw deflate ended byte-aligned, all of them one gzip member, and the header naming
// each block by its bytes (a digest behind flags for the envelope's head and tail), compressed
// length, length and CRC.
export function compressedAnswer(
  ok: boolean,
  result: string,
  cuts: (body: Uint8Array, at: number, last: number) => boolean,
): { body: Uint8Array<ArrayBuffer>; header: string } {
  const head = ok ? '{"ok":' : '';
  const envelope = new TextEncoder().encode(
    ok ? head + result + '}' : JSON.stringify({ err: result }),
  );
  const body = ok ? envelope.subarray(head.length, envelope.length - 1) : envelope;
  const starts = [0];
  for (let p = 2; p < body.length; p++) {
    const opens =
      (body[p] === 0x7b && body[p - 2] === 0x7d) || (body[p] === 0x5b && body[p - 2] === 0x5d);
    if (body[p - 1] === 0x2c && opens && cuts(body, p, starts[starts.length - 1]!)) starts.push(p);
  }
  const lead = head.length;
  const packed: Buffer[] = [];
  const names: string[] = [];
  starts.forEach((start, b) => {
    const last = b === starts.length - 1;
    const bodyEnd = last ? body.length : starts[b + 1]!;
    const begin = b === 0 ? 0 : lead + start;
    const end = last ? envelope.length : lead + starts[b + 1]!;
    const bytes = envelope.subarray(begin, end);
    const block = deflateRawSync(bytes, { level: 1, finishFlush: zlibConstants.Z_SYNC_FLUSH });
    packed.push(block);
    const flags = (ok ? 'o' : 'e') + (b === 0 ? 'h' : '-') + (last ? 't' : '-');
    const digest = createHash('sha256').update(body.subarray(start, bodyEnd)).digest('hex');
    names.push(`${flags}${digest.slice(0, 32)}:${block.length}:${bytes.length}:${crc32(bytes)}`);
  });
  const trailer = Buffer.alloc(8);
  trailer.writeUInt32LE(crc32(envelope), 0);
  trailer.writeUInt32LE(envelope.length, 4);
  const member = Buffer.concat([
    Buffer.from([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3]),
    ...packed,
    Buffer.from([3, 0]),
    trailer,
  ]);
  return { body: new Uint8Array(member), header: names.join(',') };
}

// The core's kind of cut: about one element start in `every`, chosen by the bytes before it, no
// nearer than `least` bytes to the cut before.
export const chosenCuts =
  (every: number, least: number) => (body: Uint8Array, at: number, last: number) => {
    if (at - last < least) return false;
    let hash = 2166136261;
    for (let i = Math.max(0, at - 64); i < at; i++) hash = Math.imul(hash ^ body[i]!, 16777619);
    return (hash >>> 0) % every === 0;
  };
// Every place that looks like an element's start, also inside a string or an element.
export const everyCut = () => true;
