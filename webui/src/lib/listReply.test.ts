import { describe, expect, it, vi } from 'vitest';
import { holdBackground } from './foreground';
import { readEnvelope } from './listReply';

// The bytes of `text` handed over in chunks of `size` bytes, as the inflating stream does.
function streamOf(text: string, size: number): ReadableStream<Uint8Array> {
  const bytes = new TextEncoder().encode(text);
  let at = 0;
  return new ReadableStream({
    pull(controller) {
      if (at >= bytes.length) {
        controller.close();
        return;
      }
      controller.enqueue(bytes.slice(at, at + size));
      at += size;
    },
  });
}

// What the page did before: the whole text parsed at once.
const whole = (text: string): unknown => (JSON.parse(text) as { ok: unknown }).ok;

const row = (i: number, extra: Record<string, unknown> = {}) => ({
  path: `/v/Área ${i}/笔记 ${i}.md`,
  relative_path: `Área ${i}/笔记 ${i}.md`,
  meta: {
    id: '',
    title: `Note ${i} 🙂`,
    tags: ['a', 'ü'],
    pinned: i % 7 === 0,
    created: '',
    modified: '',
  },
  preview: `preview ${i}`,
  ...extra,
});

const rows = Array.from({ length: 60 }, (_, i) => row(i));
// Previews whose text ends the way two rows meet, `},{`, right before their closing quote, and
// one with an escaped quote after it.
const tricky = [
  row(1, { preview: 'ends like rows meet },{' }),
  row(2, { preview: 'quoted },{"path":"x' }),
  row(3, { preview: '' }),
];
// Objects nested in an element meet the same way as the list's own.
const nested = [
  { path: 'a', kids: [{ b: 1 }, { b: 2 }] },
  { path: 'c', kids: [{ d: 3 }] },
];

const cases: Array<[string, string]> = [
  ['a list of rows outside Latin-1', JSON.stringify({ ok: rows })],
  [
    'rows whose texts look like boundaries',
    JSON.stringify({ ok: [...tricky, ...rows, ...tricky] }),
  ],
  ['objects nested in the elements', JSON.stringify({ ok: [...nested, ...nested, ...nested] })],
  ['an empty list', '{"ok":[]}'],
  ['a single row', JSON.stringify({ ok: [row(9)] })],
];

describe('a list answer read in pieces', () => {
  it.each(cases)('gives what a whole parse gives: %s', async (_name, text) => {
    for (const chunk of [1, 2, 5, 64, 4096]) {
      for (const piece of [1, 100, 1 << 20]) {
        const read = await readEnvelope(streamOf(text, chunk), whole, { pieceBytes: piece });
        expect(read, `chunks of ${chunk}, pieces of ${piece}`).toEqual(whole(text));
      }
    }
  });

  // Chunks smaller than a piece, and one chunk of the whole answer, as the inflater gives.
  it.each([8192, 1 << 20])(
    'never parses a text of the whole list (chunks of %i)',
    async (chunk) => {
      const text = JSON.stringify({ ok: Array.from({ length: 2000 }, (_, i) => row(i)) });
      const parse = vi.spyOn(JSON, 'parse');
      let handedOver = 0;
      try {
        const read = await readEnvelope(streamOf(text, chunk), () => (handedOver += 1), {
          pieceBytes: 16384,
        });
        const longest = Math.max(...parse.mock.calls.map(([t]) => t.length));
        parse.mockRestore();
        expect(read).toEqual(whole(text));
        expect(handedOver).toBe(0);
        // Pieces of about 16 KB, not the whole text of 390 KB.
        expect(longest).toBeLessThan(text.length / 8);
      } finally {
        parse.mockRestore();
      }
    },
  );

  it('lets the page run its other tasks while a long list is read', async () => {
    const text = JSON.stringify({ ok: Array.from({ length: 20000 }, (_, i) => row(i)) });
    const bytes = new TextEncoder().encode(text);
    // Every byte is there at once, as the inflater's output is: reads resolve in microtasks.
    const stream = new ReadableStream<Uint8Array>({
      start(controller) {
        for (let at = 0; at < bytes.length; at += 1 << 20)
          controller.enqueue(bytes.slice(at, at + (1 << 20)));
        controller.close();
      },
    });
    let ranBetween = false;
    setTimeout(() => (ranBetween = true), 0);
    const read = readEnvelope(stream, whole, { sliceMs: 1 }).then((rows) => ({ rows, ranBetween }));
    const result = await read;
    expect(result.ranBetween).toBe(true);
    expect(result.rows).toEqual(whole(text));
  });

  it('reads no further while a note being opened holds the background', async () => {
    const text = JSON.stringify({ ok: Array.from({ length: 5000 }, (_, i) => row(i)) });
    const release = holdBackground();
    let finished = false;
    const read = readEnvelope(streamOf(text, 1 << 16), whole, {
      pieceBytes: 4096,
      sliceMs: 0,
    }).then((rows) => {
      finished = true;
      return rows;
    });
    // Many turns of the event loop: a read that does not wait has long finished by then.
    for (let i = 0; i < 50; i++) await new Promise((done) => setTimeout(done, 0));
    expect(finished).toBe(false);
    release();
    expect(await read).toEqual(whole(text));
  });

  it.each([
    ['an error', '{"err":"Unknown vault"}'],
    ['a result that is no list', '{"ok":null}'],
    ['a list left open', '{"ok":[{"a":1},{"b":2}'],
    ['a list with a broken row', '{"ok":[{"a":1},{"b":},{"c":3}]}'],
    ['a short text', '{"o'],
  ])('hands %s to the envelope reader whole', async (_name, text) => {
    for (const chunk of [1, 3, 64]) {
      const seen: string[] = [];
      const open = (t: string) => {
        seen.push(t);
        try {
          return whole(t);
        } catch {
          return 'invalid';
        }
      };
      await readEnvelope(streamOf(text, chunk), open, { pieceBytes: 1 });
      expect(seen).toHaveLength(1);
      // The text handed over parses as the answer does, or fails as it does.
      let expected: unknown;
      try {
        expected = whole(text);
      } catch {
        expected = 'invalid';
      }
      expect(open(seen[0]!)).toEqual(expected);
    }
  });
});
