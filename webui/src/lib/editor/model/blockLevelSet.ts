// Decoration sets of the top level only: classes on top-level blocks and widgets between them.
// For each of a document's top-level blocks the view asks every set what falls inside that
// block, and the framework's set answers with a pass over all of its top-level decorations: with
// a widget before every 16th block (runBreaks.ts) that was 4,000 blocks times 250 widgets at
// each keystroke in a 1 MB note, about 8 ms of it. Such a set gives nothing to a block's inside
// (only inline decorations are cut into the blocks they cover), so this one says so at once.
import { Decoration, DecorationSet } from '@tiptap/pm/view';

class BlockLevelSet extends DecorationSet {
  override forChild(): DecorationSet {
    return DecorationSet.empty;
  }
}

// The framework's fields of a set (not in its types).
interface SetParts {
  local: readonly Decoration[];
  children: readonly unknown[];
}

const made = new WeakMap<DecorationSet, DecorationSet>();

/**
 * The set as the view is to be given it: one holding only decorations of the top level answers
 * for each block at once; any other one is given as it is. The plugin keeps the set it has.
 */
export function blockLevel<S extends DecorationSet | null | undefined>(set: S): S | DecorationSet {
  if (!set || set === DecorationSet.empty) return set;
  const known = made.get(set);
  if (known) return known;
  const parts = set as unknown as SetParts;
  if (parts.children.length || parts.local.some((d) => (d as { inline?: boolean }).inline)) {
    return set;
  }
  const fast = Object.assign(Object.create(BlockLevelSet.prototype) as BlockLevelSet, {
    local: parts.local,
    children: parts.children,
  });
  made.set(set, fast);
  return fast;
}
