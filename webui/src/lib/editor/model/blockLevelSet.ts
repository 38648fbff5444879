// Decoration sets whose top level holds no inline decoration: classes on top-level blocks,
// widgets between them or in them (copy buttons, run breaks). For each of a document's
// top-level blocks the view asks every set what falls inside that block, and the framework's set
// answers with a pass over all of its top-level decorations, of which only inline ones can
// reach into a block: 4,000 blocks times a 1 MB note's 338 copy buttons and 250 run breaks
// (runBreaks.ts) at each keystroke. Without an inline one a block gets only its own subset, found
// by the framework's binary search, as this set does.
import type { Node as PMNode } from '@tiptap/pm/model';
import { Decoration, DecorationSet } from '@tiptap/pm/view';

// The framework's fields of a set (not in its types): the top level's decorations and its
// children as sorted triples of start, end and set.
interface SetParts {
  local: readonly Decoration[];
  children: readonly (number | DecorationSet)[];
}

class BlockLevelSet extends DecorationSet {
  override forChild(offset: number, node: PMNode): DecorationSet {
    if (node.isLeaf) return DecorationSet.empty;
    const { children } = this as unknown as SetParts;
    let low = 0;
    let high = children.length / 3;
    while (low < high) {
      const mid = (low + high) >>> 1;
      const start = children[mid * 3] as number;
      if (start < offset) low = mid + 1;
      else if (start > offset) high = mid;
      else return children[mid * 3 + 2] as DecorationSet;
    }
    return DecorationSet.empty;
  }
}

const made = new WeakMap<DecorationSet, DecorationSet>();

/**
 * The set as the view is to be given it: one without inline decorations at its top level
 * answers for each block without the pass; any other one is given as it is. The plugin keeps
 * the set it has.
 */
export function blockLevel<S extends DecorationSet | null | undefined>(set: S): S | DecorationSet {
  if (!set || set === DecorationSet.empty) return set;
  const known = made.get(set);
  if (known) return known;
  const parts = set as unknown as SetParts;
  if (parts.local.some((d) => (d as { inline?: boolean }).inline)) return set;
  const fast = Object.assign(Object.create(BlockLevelSet.prototype) as BlockLevelSet, {
    local: parts.local,
    children: parts.children,
  });
  made.set(set, fast);
  return fast;
}
