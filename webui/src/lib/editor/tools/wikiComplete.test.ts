import { describe, expect, test } from 'vitest';
import {
  resolveWikiKey,
  splitWikiQuery,
  wikiEntries,
  wikiInsertFor,
  wikiQuery,
  wikiScore,
} from './wikiComplete';
import { closeBracket } from './wikiActions';

const TITLES = [
  { path: 'Daily standup.md', title: 'Daily standup' },
  { path: 'Meeting.md', title: 'Meeting' },
  { path: 'work/Meeting.md', title: 'Meeting' },
  { path: 'Meetings archive.md', title: 'Meetings archive' },
  { path: 'Team-meeting notes.md', title: 'Team-meeting notes' },
  { path: 'Premeeting.md', title: 'Premeeting' },
  { path: 'Other.md', title: 'Other' },
];

describe('scoring', () => {
  test.each([
    ['Meeting', 'meeting', 0],
    ['Meetings archive', 'meeting', 1],
    ['Team-meeting notes', 'meeting', 2],
    ['Weekly meeting', 'meeting', 2],
    ['Premeeting', 'meeting', 3],
    ['Other', 'meeting', -1],
  ])('%s for %s scores %i', (title, needle, score) => {
    expect(wikiScore(title, needle)).toBe(score);
  });

  test('entries are ordered by score, stable, with no create row for an existing title', () => {
    const entries = wikiEntries(TITLES, 'meeting');
    expect(entries.map((e) => (e.kind === 'note' ? e.note.path : `+${e.title}`))).toEqual([
      'Meeting.md',
      'work/Meeting.md',
      'Meetings archive.md',
      'Team-meeting notes.md',
      'Premeeting.md',
    ]);
  });

  test('the query drops shown text, anchors and case; a new title gets a create row', () => {
    const entries = wikiEntries(TITLES, 'OTH#Intro|see');
    expect(entries).toEqual([
      { kind: 'note', note: { path: 'Other.md', title: 'Other' } },
      { kind: 'create', title: 'OTH' },
    ]);
    // A folder in the query matches no bare title, and its last segment is an existing title.
    expect(wikiEntries(TITLES, 'folder/Other')).toEqual([]);
    expect(wikiEntries(TITLES, 'folder/New')).toEqual([{ kind: 'create', title: 'New' }]);
  });

  test('at most twelve notes are offered', () => {
    const many = Array.from({ length: 40 }, (_, i) => ({ path: `n${i}.md`, title: `Note ${i}` }));
    const entries = wikiEntries(many, 'note');
    expect(entries.filter((e) => e.kind === 'note')).toHaveLength(12);
  });
});

describe('queries', () => {
  test.each([
    ['see [[Meet', 'Meet'],
    ['[[', ''],
    ['[[Meet]', 'Meet]'],
    ['[[Meet]]', null],
    ['[Meet', null],
  ])('%j gives %j', (text, query) => {
    expect(wikiQuery(text)).toBe(query);
  });

  test('splitting keeps the suffix and the shown text apart', () => {
    expect(splitWikiQuery(' Plan#Goals | the goals]')).toEqual({
      target: 'Plan#Goals',
      key: 'Plan',
      suffix: '#Goals',
      display: 'the goals',
    });
  });
});

describe('choosing', () => {
  test('a shared title stores the path without .md plus the anchor, aliased', () => {
    const note = TITLES[2]!;
    expect(wikiInsertFor(TITLES, note, 'Meeting#Agenda')).toEqual({
      text: 'Meeting',
      title: 'work/Meeting#Agenda',
      path: 'work/Meeting.md',
      aliased: true,
    });
  });

  test('a unique title stays the title; shown text after | makes it aliased', () => {
    const note = TITLES[6]!;
    expect(wikiInsertFor(TITLES, note, 'oth')).toEqual({
      text: 'Other',
      title: 'Other',
      path: 'Other.md',
      aliased: false,
    });
    expect(wikiInsertFor(TITLES, note, 'oth|that one').aliased).toBe(true);
  });

  test.each([
    ['Meeting]', 'several'],
    ['Other]', 'choose'],
    ['Nowhere|there]', 'unresolved'],
    ['  ]', 'close'],
  ])('closing %j does %s', (query, kind) => {
    expect(closeBracket(TITLES, query).kind).toBe(kind);
  });

  test('the unresolved link shows the text after | and targets the typed title', () => {
    expect(closeBracket(TITLES, 'Nowhere|there]')).toEqual({
      kind: 'unresolved',
      text: 'there',
      title: 'Nowhere',
    });
  });

  test('a key with a folder resolves by path first, then by its last segment', () => {
    expect(resolveWikiKey(TITLES, 'work/Meeting')).toEqual([TITLES[2]]);
    expect(resolveWikiKey(TITLES, 'elsewhere/Other')).toEqual([TITLES[6]]);
    expect(resolveWikiKey(TITLES, 'meeting')).toHaveLength(2);
  });
});
