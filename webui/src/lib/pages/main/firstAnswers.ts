// The main page's first questions to the core, asked as soon as the start-up opened the vault:
// the page then spends a few hundred milliseconds drawing itself before it would ask them, and
// the core answers meanwhile. Each answer is taken once, by the page of that vault, or not at
// all; whatever is not taken by the end of the first load is dropped, so no later load sees it.
import { getNotes, loadVaultState } from '$lib/commands';

/** Rows of the first, short answer of a start-up: more than any window shows at once. */
export const FIRST_ROWS = 200;

type Answer<T> = Promise<T>;

interface Asked {
  vault: string;
  state: Answer<Awaited<ReturnType<typeof loadVaultState>>> | null;
  rows: Answer<Awaited<ReturnType<typeof getNotes>>> | null;
}

let asked: Asked | null = null;

// An answer nobody takes must not report an unhandled failure; the taker still sees it fail.
function kept<T>(answer: Promise<T>): Promise<T> {
  answer.catch(() => {});
  return answer;
}

/** Asks for the vault's saved state and the top of its note list, once per start. */
export function askFirstAnswers(
  vault: string,
  ask: { state: typeof loadVaultState; rows: typeof getNotes } = {
    state: loadVaultState,
    rows: getNotes,
  },
): void {
  asked = {
    vault,
    state: kept(ask.state(vault)),
    rows: kept(ask.rows(null, FIRST_ROWS)),
  };
}

/** The vault state asked for ahead, once, when it was asked for this vault. */
export function takeVaultState(vault: string): Asked['state'] {
  if (asked?.vault !== vault) return null;
  const state = asked.state;
  asked.state = null;
  return state;
}

/** The top of the note list asked for ahead, once, when it was asked for this vault. */
export function takeFirstRows(vault: string): Asked['rows'] {
  if (asked?.vault !== vault) return null;
  const rows = asked.rows;
  asked.rows = null;
  return rows;
}

/** Drops what was not taken. */
export function dropFirstAnswers(): void {
  asked = null;
}
