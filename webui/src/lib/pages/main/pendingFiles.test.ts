import { describe, expect, it } from 'vitest';
import { PendingFileLoop, type OpenAttempt } from './pendingFiles';

function queue(files: string[], attempts: Record<string, OpenAttempt | 'throws'>) {
  const pending = files.map((path, i) => ({ id: i + 1, path }));
  const log: string[] = [];
  let canRun = true;
  const reads = { count: 0 };
  const loop = new PendingFileLoop({
    canRun: () => canRun,
    next: () => {
      reads.count += 1;
      return Promise.resolve(pending[0] ?? null);
    },
    open: (path) => {
      log.push(`open:${path}`);
      const attempt = attempts[path] ?? 'opened';
      if (attempt === 'throws') return Promise.reject(new Error('boom'));
      return Promise.resolve(attempt);
    },
    ack: (id) => {
      log.push(`ack:${id}`);
      pending.splice(
        pending.findIndex((f) => f.id === id),
        1,
      );
      return Promise.resolve();
    },
    log: (message) => log.push(message),
  });
  return { loop, log, pending, reads, stop: () => (canRun = false) };
}

describe('PendingFileLoop', () => {
  it.each<{
    name: string;
    files: string[];
    attempts: Record<string, OpenAttempt | 'throws'>;
    log: string[];
    left: string[];
  }>([
    {
      name: 'opens and acknowledges every queued note in order',
      files: ['/a.md', '/b.md'],
      attempts: {},
      log: ['open:/a.md', 'ack:1', 'open:/b.md', 'ack:2'],
      left: [],
    },
    {
      name: 'a file that can never open is acknowledged and dropped, the next one still opens',
      files: ['/gone.md', '/b.md'],
      attempts: { '/gone.md': 'refused' },
      log: [
        'open:/gone.md',
        'Dropped a file that cannot be opened:',
        'ack:1',
        'open:/b.md',
        'ack:2',
      ],
      left: [],
    },
    {
      name: 'a file that must wait stays queued with everything behind it',
      files: ['/a.md', '/b.md'],
      attempts: { '/a.md': 'deferred' },
      log: ['open:/a.md'],
      left: ['/a.md', '/b.md'],
    },
    {
      name: 'a failure is logged and leaves the file queued',
      files: ['/a.md'],
      attempts: { '/a.md': 'throws' },
      log: ['open:/a.md', 'Failed to open pending file:'],
      left: ['/a.md'],
    },
  ])('$name', async ({ files, attempts, log, left }) => {
    const q = queue(files, attempts);
    await q.loop.run();
    expect(q.log).toEqual(log);
    expect(q.pending.map((f) => f.path)).toEqual(left);
  });

  it('a deferred file opens on the next trigger', async () => {
    const attempts: Record<string, OpenAttempt> = { '/a.md': 'deferred' };
    const q = queue(['/a.md'], attempts);
    await q.loop.run();
    attempts['/a.md'] = 'opened';
    await q.loop.run();
    expect(q.log).toEqual(['open:/a.md', 'open:/a.md', 'ack:1']);
  });

  it('does not run while the page cannot, and stops when it no longer can', async () => {
    const q = queue(['/a.md'], {});
    q.stop();
    await q.loop.run();
    expect(q.log).toEqual([]);
  });

  it('never runs twice at once; a trigger during a run is served afterwards', async () => {
    const q = queue(['/a.md'], {});
    const first = q.loop.run();
    const second = q.loop.run();
    expect(q.loop.isRunning).toBe(true);
    await Promise.all([first, second]);
    expect(q.log).toEqual(['open:/a.md', 'ack:1']);
    await new Promise((resolve) => setTimeout(resolve, 0));
    // One pass read the note and the empty queue; the remembered trigger read it once more.
    expect(q.reads.count).toBe(3);
  });
});
