// The phone and tablet header's list title and update badge.
import { describe, expect, it } from 'vitest';
import type { NotebookNode } from '$lib/records';
import { listTitle, updateBadge } from './mobileHeader';

const plans = { name: 'Plans', relative_path: 'Plans' } as NotebookNode;

describe('listTitle', () => {
  it.each([
    ['notebook', plans, null, { text: 'Plans' }],
    ['notebook', null, null, { text: 'Notebook' }],
    ['tag', null, 'work', { tag: 'work' }],
    ['quickaccess', null, null, { key: 'ui.quick_access' }],
    ['daily', null, null, { key: 'ui.daily_notes' }],
    ['tasks', null, null, { key: 'ui.tasks' }],
    ['trash', null, null, { key: 'ui.trash' }],
    ['all', plans, 'work', { key: 'ui.all_notes' }],
  ] as const)('%s', (view, notebook, tag, title) => {
    expect(listTitle(view, notebook, tag)).toEqual(title);
  });
});

describe('updateBadge', () => {
  it('names the waiting version and is absent without one', () => {
    expect(updateBadge({ version: '2.4.1' })).toBe('v2.4.1');
    expect(updateBadge(null)).toBeNull();
  });
});
