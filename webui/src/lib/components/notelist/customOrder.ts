// The custom order of the note list (`noteOrder`: note path to position) and the reordering a
// drag between rows makes.

type Order = Record<string, number>;

/** The position after the largest one; 0 for an empty order. */
export function nextOrderIndex(order: Order): number {
  let largest = -1;
  for (const value of Object.values(order)) if (value > largest) largest = value;
  return largest + 1;
}

/** The order with `from`'s position under `to`; the same object when `from` has none. */
export function withMovedEntry(order: Order, from: string, to: string): Order {
  if (!(from in order)) return order;
  const next = { ...order, [to]: order[from]! };
  delete next[from];
  return next;
}

/** The order without the given paths; the same object when none of them has a position. */
export function withoutEntries(order: Order, paths: readonly string[]): Order {
  if (!paths.some((path) => path in order)) return order;
  const next = { ...order };
  for (const path of paths) delete next[path];
  return next;
}

/** The order with every listed path at its place in the list. */
export function withPositions(order: Order, paths: readonly string[]): Order {
  const next = { ...order };
  paths.forEach((path, position) => (next[path] = position));
  return next;
}

/** Which half of a row the pointer is over. */
export function dropSide(clientY: number, top: number, height: number): 'top' | 'bottom' {
  return clientY < top + height / 2 ? 'top' : 'bottom';
}

/**
 * The list after row `from` was dropped on the `side` of row `onto`, or null when the drop
 * leaves it where it is.
 */
export function droppedOrder<T>(
  list: readonly T[],
  from: number,
  onto: number,
  side: 'top' | 'bottom' | null,
): T[] | null {
  const insertAt = onto + (side === 'bottom' ? 1 : 0);
  if (insertAt === from || insertAt === from + 1) return null;
  if (from < 0 || from >= list.length) return null;
  const next = [...list];
  const [moved] = next.splice(from, 1);
  next.splice(insertAt > from ? insertAt - 1 : insertAt, 0, moved!);
  return next;
}
