import { afterEach, expect, test } from 'vitest';
import type { NoteListItem, VaultState } from '$lib/records';
import {
  FIRST_ROWS,
  askFirstAnswers,
  dropFirstAnswers,
  takeFirstRows,
  takeVaultState,
} from './firstAnswers';

const state = { sort_mode: 'modified' } as unknown as VaultState;
const rows = [{ path: '/v/a.md' }] as unknown as NoteListItem[];

function ask(vault: string, fail = false) {
  const asked: unknown[][] = [];
  askFirstAnswers(vault, {
    state: (path) => {
      asked.push(['state', path]);
      return fail ? Promise.reject(new Error('gone')) : Promise.resolve(state);
    },
    rows: (notebook, first) => {
      asked.push(['rows', notebook, first]);
      return fail ? Promise.reject(new Error('gone')) : Promise.resolve(rows);
    },
  });
  return asked;
}

afterEach(() => dropFirstAnswers());

test('both answers are asked for at once and each is taken once, by its vault only', async () => {
  expect(ask('/v')).toEqual([
    ['state', '/v'],
    ['rows', null, FIRST_ROWS],
  ]);
  expect(takeVaultState('/w')).toBeNull();
  expect(takeFirstRows('/w')).toBeNull();
  await expect(takeVaultState('/v')).resolves.toBe(state);
  await expect(takeFirstRows('/v')).resolves.toBe(rows);
  expect(takeVaultState('/v')).toBeNull();
  expect(takeFirstRows('/v')).toBeNull();
});

test('what is not taken by the end of the first load is dropped', () => {
  ask('/v');
  dropFirstAnswers();
  expect(takeVaultState('/v')).toBeNull();
  expect(takeFirstRows('/v')).toBeNull();
});

test('a failed answer fails its taker', async () => {
  ask('/v', true);
  await expect(takeVaultState('/v')).rejects.toThrow('gone');
  await expect(takeFirstRows('/v')).rejects.toThrow('gone');
});
