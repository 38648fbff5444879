import { beforeEach, describe, expect, it, vi } from 'vitest';
import { holdBackground } from './foreground';
import { forgetKeptRows, readBlockAnswer, readEnvelope } from './listReply';
import { chosenCuts, compressedAnswer, everyCut } from './testing/compressedAnswer';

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

// The whole parse, or 'invalid' where it throws: a text that fails compares equal to another.
function parsedOrInvalid(text: string): unknown {
  try {
    return whole(text);
  } catch {
    return 'invalid';
  }
}

// An envelope reader that keeps each text it is handed.
function recordingReader(): { seen: string[]; open: (text: string) => unknown } {
  const seen: string[] = [];
  return { seen, open: (text) => (seen.push(text), parsedOrInvalid(text)) };
}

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
      const { seen, open } = recordingReader();
      await readEnvelope(streamOf(text, chunk), open, { pieceBytes: 1 });
      expect(seen).toHaveLength(1);
      // The text handed over parses as the answer does, or fails as it does.
      expect(parsedOrInvalid(seen[0]!)).toEqual(parsedOrInvalid(text));
    }
  });
});

const notes = (count: number, from = 0) =>
  Array.from({ length: count }, (_, i) => {
    const n = from + i;
    if (n % 37 === 5) return row(n, { preview: `ends like rows meet },{ ${n}` });
    if (n % 41 === 7) return row(n, { preview: `quoted },{"path":"x ${n}` });
    if (n % 43 === 9)
      return row(n, { links: [{ to: `a ${n}` }, { to: 'b' }], tags: [['x'], ['y']] });
    return row(n);
  });

const MESSAGE = '{"cmd":"get_notes","args":{"notebookPath":null,"firstRows":null}}';

describe('a compressed list answer read by its blocks', () => {
  beforeEach(() => forgetKeptRows());

  const base = notes(600);
  const changed = base.map((note, i) => (i === 300 ? { ...note, preview: 'changed text' } : note));
  const added = [...notes(3, 1000), ...base.slice(0, 200), ...notes(2, 2000), ...base.slice(200)];
  const removed = base.filter((_, i) => i < 100 || i > 140);
  const reordered = [...base.slice(300), ...base.slice(0, 300)];
  const swapped = base.map((note, i) => (i === 10 ? base[590]! : i === 590 ? base[10]! : note));
  // Longer texts before a cut change the bytes its place is chosen by.
  const moved = base.map((note, i) =>
    i % 50 === 0 ? { ...note, preview: note.preview + ' longer' } : note,
  );
  const sequence: Array<[string, unknown[]]> = [
    ['the first answer', base],
    ['the same again', base],
    ['a row changed', changed],
    ['rows added', added],
    ['rows removed', removed],
    ['rows reordered', reordered],
    ['two rows swapped', swapped],
    ['cuts moved', moved],
    ['back to the first', base],
    ['another vault', notes(500, 5000)],
    ['an empty list', []],
    ['the first again', base],
  ];

  it.each([
    ['cuts chosen as the core does', chosenCuts(4, 2000)],
    ['cuts at every element start, inside strings too', everyCut],
    ['blocks of one cut in ten', chosenCuts(10, 0)],
  ])('gives what a whole parse gives over a run of answers: %s', async (_name, cuts) => {
    for (const piece of [64, 4096, 1 << 20]) {
      forgetKeptRows();
      for (const [step, list] of sequence) {
        const text = JSON.stringify(list);
        const { body, header } = compressedAnswer(true, text, cuts);
        const read = await readBlockAnswer(MESSAGE, body, header, whole, { pieceBytes: piece });
        expect(JSON.stringify(read), `${step}, pieces of ${piece}`).toBe(text);
        expect(read).toEqual(JSON.parse(text));
      }
    }
  });

  // Bytes that were rows of their own in one answer may sit inside a row in the next: cut
  // between the objects of a row's list, the block there is the same bytes and parses alone, but
  // its rows are not rows of this answer.
  it('takes no kept rows for a block that lies inside a row now', async () => {
    const inner = [{ b: 2 }, { b: 3 }];
    const first = [{ a: 1 }, ...inner, { c: 4 }];
    const second = [{ a: 0 }, { k: [{ a: 1 }, ...inner, { c: 4 }] }, { z: 9 }];
    for (const [before, after] of [
      [first, second],
      [second, first],
    ]) {
      forgetKeptRows();
      const one = compressedAnswer(true, JSON.stringify(before), everyCut);
      expect(await readBlockAnswer(MESSAGE, one.body, one.header, whole)).toEqual(before);
      const two = compressedAnswer(true, JSON.stringify(after), everyCut);
      expect(await readBlockAnswer(MESSAGE, two.body, two.header, whole)).toEqual(after);
    }
  });

  it('reads only the blocks around a change, and shares the other rows', async () => {
    const cuts = chosenCuts(4, 2000);
    const first = compressedAnswer(true, JSON.stringify(base), cuts);
    const table: Array<[string, unknown[], number]> = [
      ['the same', base, 0],
      ['a row changed', changed, 0.25],
      ['rows added', added, 0.35],
    ];
    for (const [name, list, most] of table) {
      forgetKeptRows();
      const rowsBefore = (await readBlockAnswer(
        MESSAGE,
        first.body,
        first.header,
        whole,
      )) as unknown[];
      const text = JSON.stringify(list);
      const next = compressedAnswer(true, text, cuts);
      const counted = { bytes: 0, inflated: 0 };
      const read = (await readBlockAnswer(MESSAGE, next.body, next.header, whole, {
        counted,
      })) as unknown[];
      expect(read, name).toEqual(JSON.parse(text));
      expect(counted.bytes, name).toBe(new TextEncoder().encode(`{"ok":${text}}`).length);
      expect(counted.inflated, name).toBeLessThanOrEqual(most * counted.bytes);
      // Rows of unchanged blocks are the ones read before, not new copies.
      const shared = read.filter((row) => rowsBefore.includes(row)).length;
      expect(shared, name).toBeGreaterThan(list.length / 2);
    }
  });

  it('keeps no rows of an answer to a call not made again', async () => {
    const answer = compressedAnswer(true, JSON.stringify(base), chosenCuts(4, 2000));
    for (const keep of [false, true]) {
      forgetKeptRows();
      await readBlockAnswer(MESSAGE, answer.body, answer.header, whole, { keep });
      const counted = { bytes: 0, inflated: 0 };
      const read = await readBlockAnswer(MESSAGE, answer.body, answer.header, whole, { counted });
      expect(read).toEqual(base);
      expect(counted.inflated, `kept: ${keep}`).toBe(keep ? 0 : counted.bytes);
    }
  });

  // What the header says must make up the body; otherwise, or when a block does not inflate to
  // what it says, the answer is read whole as before.
  it.each([
    ['no header', () => null],
    ['an empty header', () => ''],
    [
      'a length off by one',
      (h: string) => h.replace(/:(\d+):/, (_, n: string) => `:${Number(n) + 1}:`),
    ],
    ['a field that is no number', (h: string) => h.replace(/:(\d+)$/, ':x')],
    ['a block left out', (h: string) => h.split(',').slice(1).join(',')],
    [
      'a wrong CRC',
      (h: string) =>
        h.replace(
          /:(\d+)(,|$)/,
          (_, n: string, end: string) => `:${(Number(n) + 1) % 2 ** 32}${end}`,
        ),
    ],
    [
      'sizes moved between blocks',
      (h: string) => {
        const fields = h.split(',').map((e) => e.split(':'));
        fields[0]![2] = String(Number(fields[0]![2]) - 10);
        fields[1]![2] = String(Number(fields[1]![2]) + 10);
        return fields.map((f) => f.join(':')).join(',');
      },
    ],
  ])('reads the answer whole when its header is wrong: %s', async (_name, spoil) => {
    const cuts = chosenCuts(4, 2000);
    const before = compressedAnswer(true, JSON.stringify(base), cuts);
    await readBlockAnswer(MESSAGE, before.body, before.header, whole);
    const text = JSON.stringify(changed);
    const next = compressedAnswer(true, text, cuts);
    const read = await readBlockAnswer(MESSAGE, next.body, spoil(next.header), whole);
    expect(read).toEqual(JSON.parse(text));
    // And the answer after it is still right.
    const again = compressedAnswer(true, JSON.stringify(base), cuts);
    expect(await readBlockAnswer(MESSAGE, again.body, again.header, whole)).toEqual(base);
  });

  it.each([
    ['an error', false, 'Unknown vault '.repeat(5000)],
    ['a result that is no list', true, JSON.stringify({ a: notes(50) })],
    ['a list with a broken row', true, JSON.stringify(notes(50)).replace('"path"', '"path":')],
  ])('hands %s to the envelope reader whole', async (_name, ok, result) => {
    const cuts = chosenCuts(4, 500);
    const before = compressedAnswer(true, JSON.stringify(notes(50)), cuts);
    await readBlockAnswer(MESSAGE, before.body, before.header, whole);
    const next = compressedAnswer(ok, result, cuts);
    const { seen, open } = recordingReader();
    await readBlockAnswer(MESSAGE, next.body, next.header, open);
    expect(seen).toHaveLength(1);
    const envelope = ok ? `{"ok":${result}}` : JSON.stringify({ err: result });
    expect(parsedOrInvalid(seen[0]!)).toEqual(parsedOrInvalid(envelope));
  });
});
