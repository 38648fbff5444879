import { afterEach, expect, test } from 'vitest';
import type { AppConfig, NoteContent } from '$lib/records';
import { activeNote, appConfig } from '$lib/stores';
import { TitleHeading } from './titleHeading';

function open(title: string, hide: boolean): void {
  appConfig.set({ hide_title_in_body: hide } as unknown as AppConfig);
  activeNote.set({ meta: { title } } as unknown as NoteContent);
}

afterEach(() => activeNote.set(null));

test.each([
  ['setting on, heading matches', true, 'Plan', '# Plan\n\nBody.\n', true],
  ['setting off', false, 'Plan', '# Plan\n\nBody.\n', false],
  ['heading is another title', true, 'Plan', '# Other\n\nBody.\n', false],
  ['no title', true, '', '# Plan\n\nBody.\n', false],
])(
  '%s: the editors get the body without it only then, and every text gets it back',
  (_, hide, title, body, hidden) => {
    open(title, hide);
    const heading = new TitleHeading();
    const shown = heading.hide(body);
    expect(heading.isHidden).toBe(hidden);
    expect(shown === body).toBe(!hidden);
    expect(heading.restore(shown)).toBe(body);
  },
);

test('a renamed note gets the hidden heading back under its new title', () => {
  open('Plan', true);
  const heading = new TitleHeading();
  const shown = heading.hide('# Plan\n\nBody.\n');
  expect(heading.retitle('Roadmap')).toBe(true);
  expect(heading.restore(shown)).toBe('# Roadmap\n\nBody.\n');
  open('Plan', false);
  const plain = new TitleHeading();
  plain.hide('# Plan\n\nBody.\n');
  expect(plain.retitle('Roadmap')).toBe(false);
});
