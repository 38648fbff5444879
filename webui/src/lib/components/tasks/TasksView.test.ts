// The tasks view on a long list: only the rows in sight are drawn, the window follows the
// scroll, a far row still acts on its own task, and one note's change fetches that note alone.
import { fireEvent, render, waitFor } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig, PackedNoteTasks, TaskItem } from '$lib/records';
import {
  appConfig,
  tasksHideCompleted,
  tasksLayout,
  tasksOnlyFlagged,
  tasksSort,
} from '$lib/stores';
import { installFakeHost, type PostedMessage } from '$lib/testing/fakeHost';
import { keptTasks } from './keptTasks';
import TasksView from './TasksView.svelte';

const VAULT = '/v';
const COUNT = 3000;

function task(index: number, extra: Partial<TaskItem> = {}): TaskItem {
  const name = `Task ${String(index).padStart(4, '0')}`;
  return {
    note_path: `${VAULT}/n${index % 50}.md`,
    note_title: `n${index % 50}`,
    line: index,
    raw_line: `- [ ] ${name}`,
    text: name,
    completed: false,
    due: null,
    priority: null,
    ...extra,
  };
}

const everyTask = () => Array.from({ length: COUNT }, (_, i) => task(i));

// The core's packed answer of these tasks: texts as spans of their raw lines where they are one.
function packed(tasks: TaskItem[]): PackedNoteTasks[] {
  const notes = new Map<string, PackedNoteTasks>();
  for (const each of tasks) {
    let note = notes.get(each.note_path);
    if (note === undefined) {
      note = [each.note_path, each.note_title];
      notes.set(each.note_path, note);
    }
    const at = each.raw_line.indexOf(each.text);
    note.push(each.line, each.completed ? 1 : 0, each.raw_line);
    if (at >= 0) note.push(at, each.text.length);
    else note.push(each.text, 0);
    note.push(each.due, each.priority);
  }
  return [...notes.values()];
}

const answerAs = (message: PostedMessage, tasks: TaskItem[]) =>
  message.args.packed === true ? packed(tasks) : tasks;

let host: ReturnType<typeof installFakeHost>;
let answer: (message: PostedMessage) => TaskItem[];

function scroller(container: HTMLElement): HTMLElement {
  return container.querySelector<HTMLElement>('.task-scroller')!;
}

function drawnTexts(container: HTMLElement): string[] {
  return [...container.querySelectorAll('.task-row .task-text')].map((e) => e.textContent);
}

async function scrollTo(box: HTMLElement, top: number): Promise<void> {
  box.scrollTop = top;
  await fireEvent.scroll(box);
  await tick();
}

beforeEach(() => {
  appConfig.set({ active_vault: VAULT, vaults: [] } as unknown as AppConfig);
  tasksLayout.set('list');
  tasksHideCompleted.set(true);
  tasksSort.set('due');
  tasksOnlyFlagged.set(false);
  answer = (message) => (message.args.notePath === null ? everyTask() : []);
  host = installFakeHost((message) =>
    message.cmd === 'get_tasks' ? answerAs(message, answer(message)) : null,
  );
});

afterEach(() => {
  host.uninstall();
  keptTasks.forget();
});

// Hands every whole-vault `get_tasks` call to `serve`, recorded as posted; every other call,
// per-note ones included, goes on to the fake host as before.
function interceptWholeListings(serve: (message: PostedMessage) => Promise<string>): void {
  const bridge = window.__ORVELLE_IPC__!;
  window.__ORVELLE_IPC__ = {
    postMessage(text: string) {
      const message = JSON.parse(text) as PostedMessage;
      if (message.cmd !== 'get_tasks' || message.args.notePath !== null)
        return bridge.postMessage(text);
      host.posted.push(message);
      return serve(message);
    },
  };
}

// Holds every whole-vault answer until `release` is called; per-note calls go on as before.
function holdFullAnswers(): { release: (tasks: TaskItem[]) => void } {
  const waiting: Array<(text: string) => void> = [];
  interceptWholeListings(() => new Promise<string>((resolve) => waiting.push(resolve)));
  return {
    release: (tasks) => {
      for (const resolve of waiting.splice(0)) resolve(JSON.stringify({ ok: packed(tasks) }));
    },
  };
}

describe('TasksView on a long list', () => {
  it('draws a window of rows that follows the scroll, and a far row ticks its own task', async () => {
    const onToggleTask = vi.fn();
    const { container } = render(TasksView, { onToggleTask });
    await waitFor(() => expect(drawnTexts(container).length).toBeGreaterThan(0));
    const first = drawnTexts(container);
    expect(first[0]).toBe('Task 0000');
    expect(first.length).toBeLessThan(60);

    const box = scroller(container);
    const top = box.firstElementChild as HTMLElement;
    const bottom = box.lastElementChild as HTMLElement;
    expect(top.style.height).toBe('0px');
    expect(parseFloat(bottom.style.height)).toBeGreaterThan(100_000);

    await scrollTo(box, 150_000);
    const far = drawnTexts(container);
    expect(far.length).toBeLessThan(60);
    const index = Number(far[0]!.slice(5));
    expect(index).toBeGreaterThan(1500);
    // The spacers and the drawn rows still stand for every row.
    expect(parseFloat(top.style.height)).toBeGreaterThan(140_000);

    const row = container.querySelectorAll<HTMLElement>('.task-row')[3]!;
    const text = row.querySelector('.task-text')!.textContent;
    host.posted.length = 0;
    await fireEvent.click(row.querySelector('.task-check')!);
    expect(onToggleTask).toHaveBeenCalledWith(expect.objectContaining({ text }));
    await waitFor(() =>
      expect(host.posted).toContainEqual({
        cmd: 'get_tasks',
        args: { notePath: task(Number(text.slice(5))).note_path, packed: true, first: null },
      }),
    );
  });

  it('windows the undated section of the calendar too', async () => {
    tasksLayout.set('calendar');
    const { container } = render(TasksView);
    await waitFor(() => expect(drawnTexts(container).length).toBeGreaterThan(0));
    expect(container.querySelectorAll('.agenda .task-row').length).toBeLessThan(60);
    const headings = [...container.querySelectorAll('.agenda-heading')].map((e) => e.textContent);
    expect(headings).toEqual(['Today', `No due date (${COUNT})`]);
    expect(container.querySelector('.agenda .tasks-empty')).toHaveTextContent('Nothing due.');
    // The calendar counts every task: it asks for no first screen.
    expect(host.posted.filter((m) => m.cmd === 'get_tasks' && m.args.first !== null)).toEqual([]);
  });

  it('refreshes one changed note with that note alone and keeps the window', async () => {
    const { container } = render(TasksView);
    await waitFor(() => expect(drawnTexts(container).length).toBeGreaterThan(0));
    host.posted.length = 0;
    answer = (message) =>
      message.args.notePath === `${VAULT}/n0.md` ? [task(0, { text: 'Renamed first' })] : [];
    host.emit('file-changed', {
      vault_path: VAULT,
      event_type: 'modify',
      path: `${VAULT}/n0.md`,
      note: { path: `${VAULT}/n0.md` },
    });
    await waitFor(() => expect(drawnTexts(container)).toContain('Renamed first'));
    expect(host.posted.filter((m) => m.cmd === 'get_tasks')).toEqual([
      { cmd: 'get_tasks', args: { notePath: `${VAULT}/n0.md`, packed: true, first: null } },
    ]);
    // The note's old rows are gone: its "Task 0000" no longer leads.
    expect(drawnTexts(container).slice(0, 3)).toEqual(['Renamed first', 'Task 0001', 'Task 0002']);
  });

  it('asks for one whole listing at a time while changes keep coming', async () => {
    const { container } = render(TasksView);
    await waitFor(() => expect(drawnTexts(container).length).toBeGreaterThan(0));
    const held = holdFullAnswers();
    host.posted.length = 0;
    const wholeListings = () =>
      host.posted.filter((m) => m.cmd === 'get_tasks' && m.args.notePath === null).length;
    const changeAll = () =>
      host.emit('file-changed', { vault_path: VAULT, event_type: 'modify', path: VAULT });
    changeAll();
    await waitFor(() => expect(wholeListings()).toBe(1));
    changeAll();
    // Past the pause after the change: the listing out is awaited, not joined by another.
    await new Promise((resolve) => setTimeout(resolve, 600));
    expect(wholeListings()).toBe(1);
    held.release([task(0, { text: 'Older answer' }), ...everyTask().slice(1)]);
    await waitFor(() => expect(wholeListings()).toBe(2));
    held.release([task(0, { text: 'Latest answer' }), ...everyTask().slice(1)]);
    await waitFor(() => expect(drawnTexts(container)[0]).toBe('Latest answer'));
  });

  it('lists the vault again, not note by note, when thousands of notes change at once', async () => {
    const { container } = render(TasksView);
    await waitFor(() => expect(drawnTexts(container).length).toBeGreaterThan(0));
    host.posted.length = 0;
    // As after a rename that rewrote the links of every note: each note's answer says so.
    answer = (message) => {
      const renamed = everyTask().map((each) => ({ ...each, text: `${each.text} renamed` }));
      return message.args.notePath === null
        ? renamed
        : renamed.filter((each) => each.note_path === message.args.notePath);
    };
    const changed = Array.from({ length: 2000 }, (_, i) => `${VAULT}/n${i}.md`);
    for (const path of changed) {
      host.emit('file-changed', { vault_path: VAULT, event_type: 'modify', path, note: { path } });
    }
    await waitFor(() => expect(drawnTexts(container)[0]).toBe('Task 0000 renamed'));
    const asked = host.posted.filter((m) => m.cmd === 'get_tasks');
    const wholeVault = asked.filter((m) => m.args.notePath === null);
    expect(wholeVault).toEqual([
      { cmd: 'get_tasks', args: { notePath: null, packed: true, first: null } },
    ]);
    expect(asked.length - wholeVault.length).toBeLessThan(100);
    expect(drawnTexts(container).every((text) => text.endsWith(' renamed'))).toBe(true);
  });
});

describe('TasksView opened again', () => {
  async function openAndClose(): Promise<void> {
    const first = render(TasksView);
    await waitFor(() => expect(drawnTexts(first.container)[0]).toBe('Task 0000'));
    first.unmount();
  }

  it('draws the rows it last showed at once, and takes the full answer when it comes', async () => {
    await openAndClose();
    const held = holdFullAnswers();
    host.posted.length = 0;
    const { container } = render(TasksView);
    await tick();
    expect(drawnTexts(container).slice(0, 2)).toEqual(['Task 0000', 'Task 0001']);
    expect(host.posted).toContainEqual({
      cmd: 'get_tasks',
      args: { notePath: null, packed: true, first: null },
    });
    held.release([task(1, { text: 'Answered first' }), ...everyTask().slice(2)]);
    await waitFor(() =>
      expect(drawnTexts(container).slice(0, 2)).toEqual(['Answered first', 'Task 0002']),
    );
  });

  it('fetches a note changed while it was closed alone and leaves out a removed note', async () => {
    await openAndClose();
    host.emit('file-changed', {
      vault_path: VAULT,
      event_type: 'modify',
      path: `${VAULT}/n0.md`,
      note: { path: `${VAULT}/n0.md` },
    });
    host.emit('file-changed', { vault_path: VAULT, event_type: 'remove', path: `${VAULT}/n1.md` });
    // A change in another vault is not this list's.
    host.emit('file-changed', {
      vault_path: '/w',
      event_type: 'modify',
      path: '/w/n2.md',
      note: { path: '/w/n2.md' },
    });
    answer = (message) =>
      message.args.notePath === `${VAULT}/n0.md` ? [task(0, { text: 'Edited while closed' })] : [];
    holdFullAnswers();
    host.posted.length = 0;
    const { container } = render(TasksView);
    await tick();
    expect(drawnTexts(container)).not.toContain('Task 0001');
    await waitFor(() => expect(drawnTexts(container)[0]).toBe('Edited while closed'));
    expect(drawnTexts(container).slice(1, 3)).toEqual(['Task 0002', 'Task 0003']);
    expect(host.posted.filter((m) => m.cmd === 'get_tasks')).toEqual([
      { cmd: 'get_tasks', args: { notePath: null, packed: true, first: null } },
      { cmd: 'get_tasks', args: { notePath: `${VAULT}/n0.md`, packed: true, first: null } },
    ]);
  });

  it('leaves thousands of notes changed while it was closed to its full load', async () => {
    await openAndClose();
    const changed = Array.from({ length: 2000 }, (_, i) => `${VAULT}/n${i}.md`);
    for (const path of changed) {
      host.emit('file-changed', { vault_path: VAULT, event_type: 'modify', path, note: { path } });
    }
    answer = (message) =>
      message.args.notePath === null
        ? [task(0, { text: 'Listed again' }), ...everyTask().slice(1)]
        : [];
    host.posted.length = 0;
    const { container } = render(TasksView);
    await waitFor(() => expect(drawnTexts(container)[0]).toBe('Listed again'));
    expect(host.posted.filter((m) => m.cmd === 'get_tasks')).toEqual([
      { cmd: 'get_tasks', args: { notePath: null, packed: true, first: null } },
    ]);
  });

  it('fetches again a note whose refresh was answered after the view went', async () => {
    const first = render(TasksView);
    await waitFor(() => expect(drawnTexts(first.container)[0]).toBe('Task 0000'));
    const bridge = window.__ORVELLE_IPC__!;
    let late: (() => void) | null = null;
    window.__ORVELLE_IPC__ = {
      postMessage(text: string) {
        const message = JSON.parse(text) as PostedMessage;
        if (message.args.notePath !== `${VAULT}/n0.md`) return bridge.postMessage(text);
        return new Promise<string>((resolve) => {
          late = () => resolve(JSON.stringify({ ok: [task(0, { text: 'Late answer' })] }));
        });
      },
    };
    host.emit('file-changed', {
      vault_path: VAULT,
      event_type: 'modify',
      path: `${VAULT}/n0.md`,
      note: { path: `${VAULT}/n0.md` },
    });
    await waitFor(() => expect(late).not.toBeNull());
    first.unmount();
    late!();
    await new Promise((resolve) => setTimeout(resolve, 0));
    window.__ORVELLE_IPC__ = bridge;
    answer = (message) =>
      message.args.notePath === `${VAULT}/n0.md` ? [task(0, { text: 'Fetched again' })] : [];
    holdFullAnswers();
    host.posted.length = 0;
    const { container } = render(TasksView);
    await waitFor(() => expect(drawnTexts(container)[0]).toBe('Fetched again'));
    expect(host.posted).toContainEqual({
      cmd: 'get_tasks',
      args: { notePath: `${VAULT}/n0.md`, packed: true, first: null },
    });
  });

  it('starts from nothing in another vault', async () => {
    await openAndClose();
    appConfig.set({ active_vault: '/w', vaults: [] } as unknown as AppConfig);
    holdFullAnswers();
    const { container } = render(TasksView);
    await tick();
    expect(container.querySelectorAll('.task-row')).toHaveLength(0);
    expect(container.querySelector('.tasks-empty')).toHaveTextContent('Loading');
  });
});

describe('TasksView opened with no rows of the vault yet', () => {
  // The first screen as the core cuts it: here the three earliest tasks, out of order.
  const screenTasks = [
    task(5, { due: '2024-01-02' }),
    task(7, { due: '2024-01-01' }),
    task(9, { due: '2024-01-01', text: 'Alpha', raw_line: '- [ ] Alpha' }),
  ];
  const whole = () => [
    ...screenTasks,
    ...everyTask().filter((each) => ![5, 7, 9].includes(each.line)),
  ];

  // Holds the whole listing until `release`, and the first screen too until `answerScreen`
  // when `holdScreen`.
  function holdWholeListing(holdScreen = false): { release: () => void; answerScreen: () => void } {
    const waiting: Array<() => void> = [];
    const screens: Array<() => void> = [];
    interceptWholeListings((message) => {
      const answered = (tasks: TaskItem[]) => JSON.stringify({ ok: packed(tasks) });
      if (message.args.first !== null && !holdScreen) return Promise.resolve(answered(screenTasks));
      const queue = message.args.first !== null ? screens : waiting;
      return new Promise<string>((resolve) =>
        queue.push(() => resolve(answered(message.args.first !== null ? screenTasks : whole()))),
      );
    });
    return {
      release: () => waiting.splice(0).forEach((resolve) => resolve()),
      answerScreen: () => screens.splice(0).forEach((resolve) => resolve()),
    };
  }

  it('draws the first screen sorted before the whole listing, which it asks for after', async () => {
    const held = holdWholeListing();
    const { container } = render(TasksView);
    await waitFor(() => expect(drawnTexts(container)).toEqual(['Alpha', 'Task 0007', 'Task 0005']));
    expect(container.querySelector('.task-scroller .tasks-empty')).toHaveTextContent('Loading');
    expect(host.posted.filter((m) => m.cmd === 'get_tasks')).toEqual([
      {
        cmd: 'get_tasks',
        args: {
          notePath: null,
          packed: true,
          first: { rows: 100, sort: 'due', hideDone: true, flagged: false },
        },
      },
      { cmd: 'get_tasks', args: { notePath: null, packed: true, first: null } },
    ]);
    // Another filter than the screen's waits for the whole listing.
    tasksOnlyFlagged.set(true);
    await tick();
    expect(drawnTexts(container)).toEqual([]);
    expect(container.querySelector('.tasks-empty')).toHaveTextContent('Loading');
    tasksOnlyFlagged.set(false);
    await tick();
    expect(drawnTexts(container)).toEqual(['Alpha', 'Task 0007', 'Task 0005']);
    held.release();
    await waitFor(() =>
      expect(drawnTexts(container).slice(0, 5)).toEqual([
        'Alpha',
        'Task 0007',
        'Task 0005',
        'Task 0000',
        'Task 0001',
      ]),
    );
    expect(container.querySelector('.task-scroller .tasks-empty')).toBeNull();
  });

  it('shows a tick and a change on disk in the first screen while the whole listing is on its way', async () => {
    holdWholeListing();
    const onToggleTask = vi.fn();
    const { container } = render(TasksView, { onToggleTask });
    await waitFor(() => expect(drawnTexts(container)).toEqual(['Alpha', 'Task 0007', 'Task 0005']));
    answer = (message) => {
      if (message.args.notePath === `${VAULT}/n9.md`)
        return [{ ...screenTasks[2]!, completed: true, raw_line: '- [x] Alpha' }];
      if (message.args.notePath === `${VAULT}/n5.md`)
        return [task(5, { due: '2023-12-31', text: 'Changed on disk' })];
      return [];
    };
    const alpha = container.querySelector<HTMLElement>('.task-row .task-check')!;
    await fireEvent.click(alpha);
    expect(onToggleTask).toHaveBeenCalledWith(expect.objectContaining({ text: 'Alpha' }));
    // Done, with done tasks hidden: the row leaves.
    await waitFor(() => expect(drawnTexts(container)).toEqual(['Task 0007', 'Task 0005']));
    host.emit('file-changed', {
      vault_path: VAULT,
      event_type: 'modify',
      path: `${VAULT}/n5.md`,
      note: { path: `${VAULT}/n5.md` },
    });
    await waitFor(() => expect(drawnTexts(container)).toEqual(['Changed on disk', 'Task 0007']));
    host.emit('file-changed', { vault_path: VAULT, event_type: 'remove', path: `${VAULT}/n7.md` });
    await waitFor(() => expect(drawnTexts(container)).toEqual(['Changed on disk']));
  });

  it('takes into the first screen a note refreshed while the screen was on its way', async () => {
    const held = holdWholeListing(true);
    const { container } = render(TasksView);
    await waitFor(() => expect(host.posted.length).toBeGreaterThan(0));
    answer = (message) =>
      message.args.notePath === `${VAULT}/n5.md`
        ? [task(5, { due: '2023-12-31', text: 'Changed on disk' })]
        : [];
    host.emit('file-changed', {
      vault_path: VAULT,
      event_type: 'modify',
      path: `${VAULT}/n5.md`,
      note: { path: `${VAULT}/n5.md` },
    });
    await waitFor(() =>
      expect(host.posted.some((m) => m.args.notePath === `${VAULT}/n5.md`)).toBe(true),
    );
    await new Promise((resolve) => setTimeout(resolve, 0));
    // The screen was read before the change.
    held.answerScreen();
    await waitFor(() =>
      expect(drawnTexts(container)).toEqual(['Changed on disk', 'Alpha', 'Task 0007']),
    );
  });
});
