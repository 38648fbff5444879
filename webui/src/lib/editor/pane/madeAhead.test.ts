import { expect, test } from 'vitest';
import { MadeAhead } from './madeAhead';

class Item {
  destroyed = false;
  constructor(readonly name: string) {}
  destroy(): void {
    this.destroyed = true;
  }
}

test.each([
  { made: 'a', asked: 'a', handed: true },
  { made: 'a', asked: 'b', handed: false },
])('made for $made, asked for $asked: handed over $handed', ({ made, asked, handed }) => {
  const ahead = new MadeAhead<Item>();
  let item: Item | null = null;
  ahead.make(made, () => (item = new Item(made)));
  const taken = ahead.take(asked);
  expect(taken === item).toBe(handed);
  // One not handed over is thrown away, and nothing is held after a take either way.
  expect(item!.destroyed).toBe(!handed);
  expect(ahead.holding).toBe(false);
  expect(ahead.take(made)).toBeNull();
});

test('a second make for the same key keeps the first; another key replaces it', () => {
  const ahead = new MadeAhead<Item>();
  const built: Item[] = [];
  const build = (name: string) => () => {
    const item = new Item(name);
    built.push(item);
    return item;
  };
  ahead.make('a', build('a'));
  ahead.make('a', build('a'));
  expect(built).toHaveLength(1);
  ahead.make('b', build('b'));
  expect(built.map((i) => [i.name, i.destroyed])).toEqual([
    ['a', true],
    ['b', false],
  ]);
  ahead.dispose();
  expect(built[1]!.destroyed).toBe(true);
  expect(ahead.holding).toBe(false);
});
