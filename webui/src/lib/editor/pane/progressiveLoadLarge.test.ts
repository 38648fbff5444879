// The edits while loading on a generated 1 MB note, and the bound on each slice put in.
import { afterEach, expect, test } from 'vitest';
import { MAX_SLICE } from './richEditor';
import { PROGRESSIVE_LOAD_META } from '../model/extensions';
import { bigNote } from '../../../../../tests/bench/bignote/bigNote.mjs';
import { closeOpened, describeEditsWhileLoading, loaded, mount } from './progressiveLoadCases';

afterEach(closeOpened);

describeEditsWhileLoading('a generated 1 MB note', () => bigNote(1_000_000));

// A slice is put in and drawn in one go, so a key pressed meanwhile waits for all of it.
test('a 1 MB note comes in slices of bounded size', async () => {
  const body = bigNote(1_000_000);
  const { rich } = mount();
  const added: number[] = [];
  rich.editor.on('transaction', ({ transaction }) => {
    if (transaction.getMeta(PROGRESSIVE_LOAD_META))
      added.push(transaction.doc.childCount - transaction.before.childCount);
  });
  rich.load(body, {}, (src) => src);
  await loaded(rich);
  expect(added.length).toBeGreaterThan(1);
  expect(Math.max(...added)).toBeLessThanOrEqual(MAX_SLICE);
  expect(rich.markdown('')).toBe(body);
}, 120_000);
