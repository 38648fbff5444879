// A note's frontmatter may name a tag twice; the header draws what it says instead of failing.
import { render } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import type { NoteContent } from '$lib/records';
import NoteMetaLine from './NoteMetaLine.svelte';
import TagPopup from './TagPopup.svelte';

const tags = ['travel', 'project', 'travel'];

const note: NoteContent = {
  path: '/v/Work/a.md',
  meta: { id: 'a', title: 'A', tags, pinned: false, created: '', modified: '' },
  content: 'body',
  raw: 'body',
};

describe('a note that repeats a tag', () => {
  it('shows each tag of the meta line', () => {
    const { container } = render(NoteMetaLine, {
      note,
      vault: '/v',
      trashed: false,
      onShowTag: vi.fn(),
      ontags: vi.fn(),
    });
    expect([...container.querySelectorAll('.tag-link')].map((b) => b.textContent)).toEqual([
      '#travel',
      '#project',
      '#travel',
    ]);
  });

  it('gives each tag a chip in the popup', () => {
    const { container } = render(TagPopup, {
      tags,
      left: 0,
      top: 0,
      onadd: vi.fn(),
      onremove: vi.fn(),
      onclose: vi.fn(),
    });
    expect(container.querySelectorAll('.tag-chip')).toHaveLength(3);
  });
});
