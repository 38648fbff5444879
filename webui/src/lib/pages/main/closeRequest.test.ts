import { beforeEach, describe, expect, it, vi } from 'vitest';
import { answerCloseRequest, type CloseHost } from './closeRequest';

describe('answerCloseRequest', () => {
  let calls: string[];
  let current: boolean;
  let host: CloseHost;
  // Where the page stops being current (a vault switch replaced it), by the step just done.
  let leaveAfter: string | null;

  beforeEach(() => {
    calls = [];
    current = true;
    leaveAfter = null;
    const step = (name: string, result?: unknown) => () => {
      calls.push(name);
      if (leaveAfter === name) current = false;
      return Promise.resolve(result as never);
    };
    host = {
      isCurrent: () => current,
      flush: step('flush', true),
      saveState: step('save'),
      complete: step('complete'),
      cancel: step('cancel'),
    };
  });

  it('saves the note and the interface state, then lets the core close', async () => {
    await answerCloseRequest(host);
    expect(calls).toEqual(['flush', 'save', 'complete']);
  });

  it.each<[string, string | null, boolean, string[]]>([
    ['a page that is no longer current', null, false, ['cancel']],
    ['a page replaced while the note saved', 'flush', true, ['flush', 'cancel']],
    ['a page replaced while the state saved', 'save', true, ['flush', 'save', 'cancel']],
  ])('cancels for %s', async (_name, after, startCurrent, expected) => {
    current = startCurrent;
    leaveAfter = after;
    await answerCloseRequest(host);
    expect(calls).toEqual(expected);
  });

  it('keeps the window when the note cannot be saved', async () => {
    host.flush = () => (calls.push('flush'), Promise.resolve(false));
    await answerCloseRequest(host);
    expect(calls).toEqual(['flush', 'cancel']);
  });

  it('logs a refused close and cancels it, and survives a failing cancel', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    host.complete = () => (calls.push('complete'), Promise.reject('An MCP edit is running'));
    host.cancel = () => (calls.push('cancel'), Promise.reject('gone'));
    await answerCloseRequest(host);
    expect(calls).toEqual(['flush', 'save', 'complete', 'cancel']);
    expect(log).toHaveBeenCalledWith('Failed to close window:', 'An MCP edit is running');
    log.mockRestore();
  });
});
