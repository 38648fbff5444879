// Order, staleness and snapshots of the appearance change queue.
import { describe, expect, it } from 'vitest';
import { VaultChangeQueue } from './vaultChangeQueue';

function gate() {
  let open!: () => void;
  const promise = new Promise<void>((resolve) => (open = resolve));
  return { promise, open };
}

describe('VaultChangeQueue', () => {
  it('sends only the change in flight and the newest waiting one, in order', async () => {
    const queue = new VaultChangeQueue();
    const sent: string[] = [];
    const hold = gate();
    const started = gate();
    const send = (value: string, wait?: Promise<void>) =>
      queue.run(
        '/v',
        'tag',
        queue.choose('/v', 'tag:color'),
        async () => {
          sent.push(value);
          started.open();
          if (wait) await wait;
        },
        () => {},
      );
    const runs = [send('a', hold.promise)];
    await started.promise;
    runs.push(send('b'), send('c'), send('d'));
    hold.open();
    await Promise.all(runs);
    expect(sent).toEqual(['a', 'd']);
  });

  it('keeps icon and colour tickets apart on one chain', async () => {
    const queue = new VaultChangeQueue();
    const applied: string[] = [];
    const icon = queue.choose('/v', 'k:icon');
    const color = queue.choose('/v', 'k:color');
    await Promise.all([
      queue.run(
        '/v',
        'k',
        icon,
        () => Promise.resolve('icon'),
        (v) => applied.push(v),
      ),
      queue.run(
        '/v',
        'k',
        color,
        () => Promise.resolve('color'),
        (v) => applied.push(v),
      ),
    ]);
    expect(applied).toEqual(['icon', 'color']);
  });

  it('goes on after a failed change and hands the failure to its caller', async () => {
    const queue = new VaultChangeQueue();
    const failing = queue.run(
      '/v',
      'k',
      () => true,
      () => Promise.reject('no'),
      () => {},
    );
    const next = queue.run(
      '/v',
      'k',
      () => true,
      () => Promise.resolve(1),
      () => {},
    );
    await expect(failing).rejects.toBe('no');
    await expect(next).resolves.toBeUndefined();
  });

  it('refuses a snapshot while a change waits or after one ran', async () => {
    const queue = new VaultChangeQueue();
    const before = queue.snapshot('/v');
    expect(queue.acceptsSnapshot('/v', before)).toBe(true);
    const hold = gate();
    const run = queue.run(
      '/v',
      'k',
      () => true,
      () => hold.promise,
      () => {},
    );
    const during = queue.snapshot('/v');
    expect(queue.acceptsSnapshot('/v', during)).toBe(false);
    hold.open();
    await run;
    expect(queue.acceptsSnapshot('/v', before)).toBe(false);
    expect(queue.acceptsSnapshot('/v', queue.snapshot('/v'))).toBe(true);
    expect(queue.acceptsSnapshot('/other', queue.snapshot('/other'))).toBe(true);
  });
});
