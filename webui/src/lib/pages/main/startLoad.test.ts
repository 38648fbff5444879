import { describe, expect, it } from 'vitest';
import { loadStartLists } from './startLoad';

// A promise with its resolve and reject at hand.
function deferred() {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

// Panes that write each request into `events` and answer with the promises given.
function recordingPanes(events: string[], list: Promise<void>, sidebar: Promise<void>) {
  return {
    noteList: () => {
      events.push('list asked');
      return list;
    },
    sidebar: () => {
      events.push('sidebar asked');
      return sidebar;
    },
    afterList: () => events.push('editor asked'),
  };
}

// A paint wait that is written into `events` and ends with `painted`.
const recordingPaint = (events: string[], painted: Promise<void>) => () => {
  events.push('paint awaited');
  return painted;
};

describe('loadStartLists', () => {
  it.each([
    { name: 'the note list loads', fails: false },
    { name: 'the note list fails', fails: true },
  ])(
    'asks for the sidebar only after the note list has been drawn, when $name',
    async ({ fails }) => {
      const events: string[] = [];
      const list = deferred();
      const paint = deferred();
      const sidebar = deferred();
      const done = loadStartLists(
        {
          ...recordingPanes(events, list.promise, sidebar.promise),
          afterAll: () => events.push('dialogs asked'),
        },
        recordingPaint(events, paint.promise),
      );
      await flush();
      expect(events).toEqual(['list asked']);
      if (fails) list.reject('gone');
      else list.resolve();
      await flush();
      expect(events).toEqual(['list asked', 'paint awaited']);
      paint.resolve();
      await flush();
      expect(events).toEqual(['list asked', 'paint awaited', 'editor asked', 'sidebar asked']);
      sidebar.resolve();
      await expect(done).resolves.toBeUndefined();
      expect(events.at(-1)).toBe('dialogs asked');
    },
  );

  it('settles after the sidebar, also when it fails', async () => {
    const sidebar = deferred();
    let settled = false;
    const done = loadStartLists(
      { noteList: () => Promise.resolve(), sidebar: () => sidebar.promise },
      () => Promise.resolve(),
    ).then(() => (settled = true));
    await flush();
    expect(settled).toBe(false);
    sidebar.reject('no tree');
    await done;
    expect(settled).toBe(true);
  });

  it('goes on when a pane is not there', async () => {
    await expect(
      loadStartLists({ noteList: () => undefined, sidebar: () => undefined }, () =>
        Promise.resolve(),
      ),
    ).resolves.toBeUndefined();
  });

  it.each([
    { name: 'a slow list gets the editor asked for while it is awaited', slowFirst: true },
    { name: 'a quick list is drawn before the editor is asked for', slowFirst: false },
  ])('$name, once', async ({ slowFirst }) => {
    const events: string[] = [];
    const list = deferred();
    const slow = deferred();
    const done = loadStartLists(
      recordingPanes(events, list.promise, Promise.resolve()),
      recordingPaint(events, Promise.resolve()),
      () => slow.promise,
    );
    await flush();
    if (slowFirst) {
      slow.resolve();
      await flush();
      expect(events).toEqual(['list asked', 'editor asked']);
      list.resolve();
    } else {
      list.resolve();
      await flush();
      slow.resolve();
    }
    await done;
    await flush();
    expect(events).toEqual(
      slowFirst
        ? ['list asked', 'editor asked', 'paint awaited', 'sidebar asked']
        : ['list asked', 'paint awaited', 'editor asked', 'sidebar asked'],
    );
  });

  it('tells the host the list is shown only once its rows were drawn, also for a slow list', async () => {
    const events: string[] = [];
    const list = deferred();
    const paint = deferred();
    const slow = deferred();
    const done = loadStartLists(
      {
        ...recordingPanes(events, list.promise, Promise.resolve()),
        listShown: () => events.push('list shown'),
      },
      recordingPaint(events, paint.promise),
      () => slow.promise,
    );
    slow.resolve();
    await flush();
    list.resolve();
    await flush();
    expect(events).toEqual(['list asked', 'editor asked', 'paint awaited']);
    paint.resolve();
    await done;
    expect(events).toEqual([
      'list asked',
      'editor asked',
      'paint awaited',
      'list shown',
      'sidebar asked',
    ]);
  });

  it('tells the host the list is shown once the top of the list is drawn, before the whole list is in', async () => {
    const events: string[] = [];
    const list = deferred();
    const firstRows = deferred();
    const done = loadStartLists(
      {
        ...recordingPanes(events, list.promise, Promise.resolve()),
        listShown: () => events.push('list shown'),
        firstRows: firstRows.promise,
      },
      recordingPaint(events, Promise.resolve()),
      () => new Promise(() => {}),
    );
    await flush();
    expect(events).toEqual(['list asked']);
    firstRows.resolve();
    await flush();
    expect(events).toEqual(['list asked', 'list shown', 'editor asked']);
    list.resolve();
    await done;
    // Told once, and the sidebar still waits for the whole list.
    expect(events).toEqual([
      'list asked',
      'list shown',
      'editor asked',
      'paint awaited',
      'sidebar asked',
    ]);
  });
});
