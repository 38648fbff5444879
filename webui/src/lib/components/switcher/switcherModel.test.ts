import { describe, expect, it } from 'vitest';
import {
  buildNoteSwitcherLists,
  listsFromAnswers,
  noteFolderLabel,
  recentCandidatePaths,
  stepFocus,
  type KnownNote,
} from './switcherModel';

const V = '/home/u/Notes';
const note = (rel: string, title = rel.replace(/^.*\//, '').replace(/\.md$/, '')): KnownNote => ({
  path: `${V}/${rel}`,
  title,
  relativePath: rel,
});
const paths = (rows: { path: string }[]) => rows.map((r) => r.path.slice(V.length + 1));

describe('recentCandidatePaths', () => {
  it.each([
    ['current first, then newest history back', 'c', ['a', 'b', 'c'], ['c', 'b', 'a']],
    [
      'a note visited twice is taken at its newest place',
      'x',
      ['a', 'b', 'a', 'x'],
      ['x', 'a', 'b'],
    ],
    ['slash direction does not make another note', '/v/a', ['\\v\\a', '/v/b'], ['/v/a', '/v/b']],
    ['empty entries are skipped', null, ['', 'a', ''], ['a']],
  ])('%s', (_name, current, history, expected) => {
    expect(recentCandidatePaths(current, history)).toEqual(expected);
  });
});

describe('noteFolderLabel', () => {
  it.each([
    ['Root.md', 'Unfiled'],
    ['Work/Trips/Cliffs.md', 'Work/Trips'],
    ['Work\\Coast.md', 'Work'],
    ['//Work//Coast.md', 'Work'],
  ])('%s → %s', (rel, label) => expect(noteFolderLabel(rel)).toBe(label));
});

describe('buildNoteSwitcherLists', () => {
  const ten = Array.from({ length: 10 }, (_, i) => note(`N${i}.md`));

  it('keeps the current note and the five most recent others', () => {
    const history = ten.map((n) => n.path);
    const lists = buildNoteSwitcherLists({
      currentPath: ten[9]!.path,
      historyPaths: history,
      knownNotes: ten,
      quickAccessNotes: [],
    });
    expect(paths(lists.recent)).toEqual(['N9.md', 'N8.md', 'N7.md', 'N6.md', 'N5.md', 'N4.md']);
    expect(lists.recent.map((r) => r.current)).toEqual([true, false, false, false, false, false]);
  });

  it('lists a Quick Access note once, under Recent when it is there, the rest in order', () => {
    const lists = buildNoteSwitcherLists({
      currentPath: ten[0]!.path,
      historyPaths: [ten[1]!.path],
      knownNotes: ten,
      quickAccessNotes: [ten[5]!, ten[1]!, ten[3]!, ten[5]!],
    });
    expect(paths(lists.recent)).toEqual(['N0.md', 'N1.md']);
    expect(paths(lists.quickAccess)).toEqual(['N5.md', 'N3.md']);
  });

  it.each([
    [0, 0],
    [2.9, 2],
    [-3, 0],
  ])('a limit of %s lists %s recent notes', (limit, count) => {
    const lists = buildNoteSwitcherLists({
      currentPath: ten[0]!.path,
      historyPaths: ten.map((n) => n.path),
      knownNotes: ten,
      quickAccessNotes: [],
      recentLimit: limit,
    });
    expect(lists.recent).toHaveLength(count);
  });
});

describe('listsFromAnswers', () => {
  const base = {
    vaultPath: `${V}/`,
    activeNoteTitle: 'Open one',
    historyPaths: [] as string[],
    quickAccess: [],
  };

  it('never lists a note outside the vault, even the current one', () => {
    const lists = listsFromAnswers({
      ...base,
      activeNotePath: '/home/u/Elsewhere/Loose.md',
      titles: [
        { path: 'Fine.md', title: 'Fine' },
        { path: '../Notes2/Escape.md', title: 'Escape' },
        { path: 'a/../../Up.md', title: 'Up' },
        { path: '', title: 'Empty' },
      ],
      historyPaths: ['/home/u/Elsewhere/Loose.md', `${V}/Fine.md`],
      quickAccess: [
        { path: '/home/u/NotesOther/Q.md', relative_path: 'Q.md', meta: { title: 'Q' } },
      ],
    });
    expect(lists.recent.map((r) => r.title)).toEqual(['Fine']);
    expect(lists.quickAccess).toEqual([]);
  });

  it.each([
    ['the open note’s title', 'Open one', 'Open one'],
    ['its file name without .md', null, 'Draft'],
  ])('titles the current note by %s when the titles call failed', (_n, title, shown) => {
    const lists = listsFromAnswers({
      ...base,
      activeNoteTitle: title,
      activeNotePath: `${V}/Sub/Draft.MD`,
      titles: [],
    });
    expect(lists.recent).toEqual([
      { path: `${V}/Sub/Draft.MD`, title: shown, folder: 'Sub', current: true },
    ]);
  });

  it('titles a current note named only ".md" Untitled', () => {
    const lists = listsFromAnswers({
      ...base,
      activeNoteTitle: '',
      activeNotePath: `${V}/.md`,
      titles: [],
    });
    expect(lists.recent[0]?.title).toBe('Untitled');
  });

  it('joins relative paths in the vault’s own separator style', () => {
    const lists = listsFromAnswers({
      ...base,
      vaultPath: 'C:\\Users\\u\\Notes',
      activeNotePath: null,
      historyPaths: ['C:\\Users\\u\\Notes\\Work\\A.md'],
      titles: [{ path: 'Work/A.md', title: 'A' }],
    });
    expect(lists.recent).toEqual([
      { path: 'C:\\Users\\u\\Notes\\Work\\A.md', title: 'A', folder: 'Work', current: false },
    ]);
  });

  it('lists Quick Access notes the titles call did not know', () => {
    const lists = listsFromAnswers({
      ...base,
      activeNotePath: null,
      titles: [],
      quickAccess: [
        { path: `${V}/Deep/In/Q.md`, relative_path: 'Deep\\In\\Q.md', meta: { title: 'Q' } },
      ],
    });
    expect(lists.quickAccess).toEqual([
      { path: `${V}/Deep/In/Q.md`, title: 'Q', folder: 'Deep/In', current: false },
    ]);
  });
});

describe('stepFocus', () => {
  it.each([
    ['ArrowDown', -1, 0],
    ['ArrowDown', 1, 2],
    ['ArrowDown', 2, 0],
    ['ArrowUp', -1, 2],
    ['ArrowUp', 0, 2],
    ['Home', 2, 0],
    ['End', 0, 2],
    ['Enter', 0, null],
  ])('%s from %s → %s', (key, from, to) => expect(stepFocus(key, from, 3)).toBe(to));

  it('does nothing without buttons', () => expect(stepFocus('ArrowDown', -1, 0)).toBeNull());
});
