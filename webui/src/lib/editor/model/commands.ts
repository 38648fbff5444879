// Editor commands as pure functions of the state: each answers false when it does not apply,
// so key bindings fall through to the next handler.
import { Fragment, type Node as PMNode, type NodeType } from '@tiptap/pm/model';
import { TextSelection, type EditorState, type Transaction } from '@tiptap/pm/state';

/** A command in the editing framework's shape. */
export type Command = (state: EditorState, dispatch?: (tr: Transaction) => void) => boolean;

interface FoundList {
  node: PMNode;
  pos: number;
  depth: number;
}

function nearestList(state: EditorState): FoundList | null {
  const $from = state.selection.$from;
  for (let depth = $from.depth; depth > 0; depth--) {
    const node = $from.node(depth);
    if (['bulletList', 'orderedList', 'taskList'].includes(node.type.name)) {
      return { node, pos: $from.before(depth), depth };
    }
  }
  return null;
}

function convertList(
  state: EditorState,
  list: FoundList,
  listType: NodeType,
  itemType: NodeType,
  dispatch?: (tr: Transaction) => void,
): boolean {
  const items: PMNode[] = [];
  list.node.forEach((item) => {
    const attrs = itemType.name === 'taskItem' ? { checked: false } : null;
    items.push(itemType.create(attrs, item.content, item.marks));
  });
  const replacement = listType.create(list.node.attrs, Fragment.from(items));
  if (dispatch) {
    const tr = state.tr.replaceWith(list.pos, list.pos + list.node.nodeSize, replacement);
    const { anchor, head } = state.selection;
    tr.setSelection(TextSelection.create(tr.doc, anchor, head));
    dispatch(tr);
  }
  return true;
}

/**
 * The bullet- and task-list actions: a list of the other kind holding the whole selection is
 * converted in place; otherwise the caller's toggle runs. Ordered lists never become task lists.
 */
export function listAction(kind: 'bullet' | 'task', toggle: Command): Command {
  return (state, dispatch) => {
    const list = nearestList(state);
    const { schema } = state;
    if (list?.node.type.name === 'orderedList') {
      return kind === 'task' ? true : toggle(state, dispatch);
    }
    const other = kind === 'bullet' ? 'taskList' : 'bulletList';
    if (list && list.node.type.name === other) {
      const end = list.pos + list.node.nodeSize;
      if (state.selection.to <= end) {
        return kind === 'bullet'
          ? convertList(state, list, schema.nodes.bulletList!, schema.nodes.listItem!, dispatch)
          : convertList(state, list, schema.nodes.taskList!, schema.nodes.taskItem!, dispatch);
      }
    }
    return toggle(state, dispatch);
  };
}

/** Alt+Up / Alt+Down: swaps the top-level block holding the caret with its neighbour. */
export function moveBlock(direction: -1 | 1): Command {
  return (state, dispatch) => {
    const $from = state.selection.$from;
    if ($from.depth < 1) return true;
    const index = $from.index(0);
    const target = index + direction;
    if (target < 0 || target >= state.doc.childCount) return true;
    swapChildren(state, 0, index, target, dispatch);
    return true;
  };
}

/** Alt+Shift+Up / Down: swaps the innermost list or task item with its sibling. */
export function moveListItem(direction: -1 | 1): Command {
  return (state, dispatch) => {
    const $from = state.selection.$from;
    for (let depth = $from.depth; depth > 0; depth--) {
      const name = $from.node(depth).type.name;
      if (name !== 'listItem' && name !== 'taskItem') continue;
      const parentDepth = depth - 1;
      const index = $from.index(parentDepth);
      const target = index + direction;
      if (target < 0 || target >= $from.node(parentDepth).childCount) return true;
      swapChildren(state, parentDepth, index, target, dispatch);
      return true;
    }
    return true;
  };
}

function swapChildren(
  state: EditorState,
  depth: number,
  index: number,
  target: number,
  dispatch?: (tr: Transaction) => void,
): void {
  if (!dispatch) return;
  const $from = state.selection.$from;
  const parent = $from.node(depth);
  const parentStart = depth === 0 ? 0 : $from.start(depth);
  const lo = Math.min(index, target);
  let loPos = parentStart;
  for (let i = 0; i < lo; i++) loPos += parent.child(i).nodeSize;
  const first = parent.child(lo);
  const second = parent.child(lo + 1);
  let movedStart = loPos + (index === lo ? 0 : first.nodeSize);
  const offsetAnchor = state.selection.anchor - movedStart;
  const offsetHead = state.selection.head - movedStart;
  const tr = state.tr.replaceWith(
    loPos,
    loPos + first.nodeSize + second.nodeSize,
    Fragment.from([second, first]),
  );
  movedStart = index === lo ? loPos + second.nodeSize : loPos;
  const max = tr.doc.content.size;
  const clamp = (n: number) => Math.max(0, Math.min(max, n));
  tr.setSelection(
    TextSelection.create(tr.doc, clamp(movedStart + offsetAnchor), clamp(movedStart + offsetHead)),
  );
  dispatch(tr.scrollIntoView());
}

const WRAP_PAIRS: Record<string, string> = {
  '(': ')',
  '{': '}',
  '[': ']',
  "'": "'",
  '"': '"',
  '`': '`',
};

/** Typing an opening character over a selection wraps it and keeps it selected. */
export function wrapSelection(char: string): Command {
  return (state, dispatch) => {
    const close = WRAP_PAIRS[char];
    const { from, to, empty } = state.selection;
    if (!close || empty || !(state.selection instanceof TextSelection)) return false;
    if (dispatch) {
      const tr = state.tr.insertText(close, to).insertText(char, from);
      tr.setSelection(TextSelection.create(tr.doc, from + 1, to + 1));
      dispatch(tr);
    }
    return true;
  };
}

/** Tab in a paragraph or heading outside lists inserts a tab character. */
export const insertTab: Command = (state, dispatch) => {
  const $from = state.selection.$from;
  const parent = $from.parent.type.name;
  if (parent !== 'paragraph' && parent !== 'heading') return false;
  for (let depth = $from.depth; depth > 0; depth--) {
    const name = $from.node(depth).type.name;
    if (name === 'listItem' || name === 'taskItem') return false;
  }
  dispatch?.(state.tr.insertText('\t'));
  return true;
};
