import { describe, expect, it } from 'vitest';
import type { NoteListItem, NotebookNode } from '$lib/records';
import { dailyDates, destinationFolder, headerTitle, notebookLabel, rowTitle } from './rowText';

function item(path: string): NoteListItem {
  return {
    path,
    relative_path: path.slice(3),
    preview: '',
    meta: { id: '', title: 'T', tags: [], pinned: false, created: '', modified: '' },
  };
}

describe('row texts', () => {
  it.each([
    ['a.md', 'all', ''],
    ['Projects/2024/a.md', 'all', 'Projects/2024'],
    ['Projects\\a.md', 'tag', 'Projects'],
    ['Projects/a.md', 'notebook', ''],
  ] as const)('label of %s in %s is "%s"', (relative, view, label) => {
    expect(notebookLabel(relative, view)).toBe(label);
  });

  it('tooltips: the path in quick access, else label and title', () => {
    const note = item('/v/P/a.md');
    expect(rowTitle(note, 'P', 'quickaccess')).toBe('/v/P/a.md');
    expect(rowTitle(note, 'P', 'all')).toBe('P/T');
    expect(rowTitle(note, '', 'all')).toBe('T');
  });

  it('header titles', () => {
    const nb = (relative: string): NotebookNode => ({
      name: 'Work',
      path: '/v/Work',
      relative_path: relative,
      children: [],
      note_count: 0,
    });
    expect(headerTitle('notebook', nb('Work'))).toEqual({ text: 'Work' });
    expect(headerTitle('notebook', nb(''))).toEqual({ key: 'ui.unfiled_notes' });
    expect(headerTitle('notebook', null)).toEqual({ key: 'ui.notebooks' });
    expect(headerTitle('trash', null)).toEqual({ key: 'ui.trash' });
  });

  it('marks only exact daily file names', () => {
    const dates = dailyDates(
      ['/v/Daily/2024-01-05.md', '/v/Daily\\2024-02-01.md', '/v/Daily/2024-01-05 copy.md'].map(
        item,
      ),
    );
    expect([...dates]).toEqual(['2024-01-05', '2024-02-01']);
  });

  it.each([
    ['all', null, '/v/Projects/2024/open.md', 'Projects/2024'],
    ['all', null, null, null],
    ['all', null, '/v/open.md', null],
    ['all', null, '/elsewhere/x/open.md', null],
    ['notebook', '', '/v/Projects/open.md', null],
    ['notebook', 'Work\\Sub', null, 'Work/Sub'],
  ] as const)('a new note in %s (notebook %s, open %s) goes to %s', (view, nb, open, folder) => {
    expect(destinationFolder(view, nb, open, '/v/')).toBe(folder);
  });
});
