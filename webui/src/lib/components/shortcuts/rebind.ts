// What a key press does while the Shortcuts dialog captures a new binding for an action.
import {
  captureBinding,
  sameBinding,
  type BindingTable,
  type Binding,
  type KeyLike,
} from '$lib/keybindings';

export type CaptureOutcome =
  { kind: 'wait' } | { kind: 'cancel' } | { kind: 'conflict' } | { kind: 'set'; binding: Binding };

/** The outcome of a key press while `id` is being captured against `table`. */
export function captureOutcome(
  event: KeyLike & { key: string },
  id: string,
  table: BindingTable,
): CaptureOutcome {
  if (event.key === 'Escape') return { kind: 'cancel' };
  const binding = captureBinding(event);
  if (!binding) return { kind: 'wait' };
  const taken = Object.keys(table).some(
    (other) => other !== id && sameBinding(table[other], binding),
  );
  return taken ? { kind: 'conflict' } : { kind: 'set', binding };
}

/** How long "Already in use" stays on the refused action. */
export const CONFLICT_MS = 1600;
