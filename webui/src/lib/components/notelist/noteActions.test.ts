// The tag rules of the note list's actions.
import { describe, expect, it } from 'vitest';
import type { NoteListItem } from '$lib/records';
import { commonTags, typedTag } from './noteActions.svelte';

function noteWith(tags: string[]): NoteListItem {
  return { meta: { tags } } as unknown as NoteListItem;
}

describe('commonTags', () => {
  it.each([
    [[], []],
    [[['a', 'b']], ['a', 'b']],
    [
      [
        ['b', 'a', 'c'],
        ['c', 'b'],
      ],
      ['b', 'c'],
    ],
    [[['a'], ['b']], []],
    [[['a', 'b'], ['b', 'a'], []], []],
  ])('%j share %j', (lists, shared) => {
    expect(commonTags(lists.map(noteWith))).toEqual(shared);
  });
});

describe('typedTag', () => {
  it.each([
    ['  Work ', 'work'],
    ['ÉTÉ', 'été'],
    ['   ', null],
    ['', null],
  ])('%j gives %j', (text, tag) => {
    expect(typedTag(text)).toBe(tag);
  });
});
