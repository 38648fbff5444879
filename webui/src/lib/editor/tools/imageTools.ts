// The image toolbar's document changes: size and hover text, grouping neighbouring images into
// a grid, taking a grid apart again and moving an image inside its grid.
import type { Node as PmNode } from '@tiptap/pm/model';
import type { EditorState, Transaction } from '@tiptap/pm/state';
import { gridColumns } from '../model/imageGrid';

/** Display sizes of an image. */
export type ImageSize = 'small' | 'medium' | 'full';

/** The image at `pos`, or null. */
export function imageAt(doc: PmNode, pos: number): PmNode | null {
  const node = pos >= 0 && pos < doc.content.size ? doc.nodeAt(pos) : null;
  return node?.type.name === 'image' ? node : null;
}

/** The grid holding the image at `pos` with the grid's position and the image's index, or null. */
export function gridOf(
  doc: PmNode,
  pos: number,
): { grid: PmNode; pos: number; index: number } | null {
  if (!imageAt(doc, pos)) return null;
  const $pos = doc.resolve(pos);
  if ($pos.parent.type.name !== 'imageGrid') return null;
  return { grid: $pos.parent, pos: $pos.before(), index: $pos.index() };
}

/** Sets attributes of the image at `pos`; null when no image is there. */
export function setImageAttrs(
  state: EditorState,
  pos: number,
  attrs: Record<string, unknown>,
): Transaction | null {
  const image = imageAt(state.doc, pos);
  if (!image) return null;
  return state.tr.setNodeMarkup(pos, undefined, { ...image.attrs, ...attrs });
}

/** Stores trimmed hover text as the image's title; empty text removes it. */
export function setHoverText(state: EditorState, pos: number, text: string): Transaction | null {
  const trimmed = text.trim();
  return setImageAttrs(state, pos, { title: trimmed === '' ? null : trimmed });
}

const isEmptyParagraph = (node: PmNode) =>
  node.type.name === 'paragraph' && node.content.size === 0;

/** Images a top-level block contributes to a grid run; 0 for anything else. */
function blockImages(node: PmNode): PmNode[] {
  if (node.type.name === 'imageGrid') {
    const out: PmNode[] = [];
    node.forEach((child) => out.push(child));
    return out;
  }
  if (node.type.name === 'image') return [node];
  if (node.type.name !== 'paragraph') return [];
  const out: PmNode[] = [];
  let other = false;
  node.forEach((child) => {
    if (child.type.name === 'image') out.push(child);
    else if (child.type.name === 'hardBreak') return;
    else if (child.isText && (child.text ?? '').trim() === '') return;
    else other = true;
  });
  return other ? [] : out;
}

interface GroupRun {
  from: number;
  to: number;
  images: PmNode[];
}

/** The run of image blocks around the top-level block holding `pos`, when it has two images. */
export function groupRun(doc: PmNode, pos: number): GroupRun | null {
  if (pos < 0 || pos >= doc.content.size) return null;
  const index = doc.resolve(pos).index(0);
  const blocks: PmNode[] = [];
  doc.forEach((child) => blocks.push(child));
  const counts = blocks.map((block) => blockImages(block).length);
  if (!counts[index]) return null;
  let first = index;
  for (;;) {
    if (first > 0 && counts[first - 1]! > 0) first -= 1;
    else if (first > 1 && isEmptyParagraph(blocks[first - 1]!) && counts[first - 2]! > 0)
      first -= 2;
    else break;
  }
  let last = index;
  for (;;) {
    if (last + 1 < blocks.length && counts[last + 1]! > 0) last += 1;
    else if (
      last + 2 < blocks.length &&
      isEmptyParagraph(blocks[last + 1]!) &&
      counts[last + 2]! > 0
    )
      last += 2;
    else break;
  }
  const images = blocks.slice(first, last + 1).flatMap(blockImages);
  if (images.length < 2) return null;
  if (first > 0 && isEmptyParagraph(blocks[first - 1]!)) first -= 1;
  const offset = (i: number) => {
    let at = 0;
    for (let k = 0; k < i; k += 1) at += blocks[k]!.nodeSize;
    return at;
  };
  return { from: offset(first), to: offset(last + 1), images };
}

/** Replaces the run around `pos` by one grid; null when fewer than two images are there. */
export function groupImages(state: EditorState, pos: number): Transaction | null {
  const run = groupRun(state.doc, pos);
  const gridType = state.schema.nodes.imageGrid;
  if (!run || !gridType) return null;
  const grid = gridType.create(
    { cols: gridColumns(run.images.length), layout: 'grid' },
    run.images,
  );
  return state.tr.replaceWith(run.from, run.to, grid);
}

/** Takes the grid at `gridPos` apart: one paragraph per image, empty paragraphs between them. */
export function ungroupGrid(state: EditorState, gridPos: number): Transaction | null {
  const grid = state.doc.nodeAt(gridPos);
  const paragraph = state.schema.nodes.paragraph;
  if (grid?.type.name !== 'imageGrid' || !paragraph) return null;
  const $grid = state.doc.resolve(gridPos);
  const before = $grid.index() > 0 ? $grid.parent.child($grid.index() - 1) : null;
  const blocks: PmNode[] = [];
  grid.forEach((image, _offset, index) => {
    if (index > 0 || (before !== null && !isEmptyParagraph(before)))
      blocks.push(paragraph.create());
    blocks.push(paragraph.create(null, image));
  });
  return state.tr.replaceWith(gridPos, gridPos + grid.nodeSize, blocks);
}

/** Swaps the image at `pos` with its neighbour in the grid; null at the grid's end. */
export function moveInGrid(state: EditorState, pos: number, step: -1 | 1): Transaction | null {
  const found = gridOf(state.doc, pos);
  if (!found) return null;
  const { grid, index } = found;
  const other = index + step;
  if (other < 0 || other >= grid.childCount) return null;
  const images: PmNode[] = [];
  grid.forEach((child) => images.push(child));
  [images[index], images[other]] = [images[other]!, images[index]!];
  const tr = state.tr.replaceWith(found.pos + 1, found.pos + grid.nodeSize - 1, images);
  return tr;
}

/** The position of the image at `index` of the grid at `gridPos`. */
export function gridImagePos(doc: PmNode, gridPos: number, index: number): number | null {
  const grid = doc.nodeAt(gridPos);
  if (grid?.type.name !== 'imageGrid' || index < 0 || index >= grid.childCount) return null;
  let at = gridPos + 1;
  for (let i = 0; i < index; i += 1) at += grid.child(i).nodeSize;
  return at;
}

/** Where image `oldIndex` of a grid of `count` goes when dropped at `dropIndex`; null to stay. */
export function reorderIndex(count: number, oldIndex: number, dropIndex: number): number | null {
  if (oldIndex < 0 || oldIndex >= count) return null;
  // Dropping after itself counts the gap the image leaves behind.
  const target = Math.min(count - 1, Math.max(0, dropIndex > oldIndex ? dropIndex - 1 : dropIndex));
  return target === oldIndex ? null : target;
}

/**
 * Moves image `oldIndex` of the grid at `fromPos` to `dropIndex` of the grid at `toPos`; a grid
 * left empty is removed. Null when nothing moves.
 */
export function moveImage(
  state: EditorState,
  fromPos: number,
  oldIndex: number,
  toPos: number,
  dropIndex: number,
): Transaction | null {
  const source = state.doc.nodeAt(fromPos);
  const target = state.doc.nodeAt(toPos);
  if (source?.type.name !== 'imageGrid' || target?.type.name !== 'imageGrid') return null;
  if (oldIndex < 0 || oldIndex >= source.childCount) return null;
  const images: PmNode[] = [];
  source.forEach((child) => images.push(child));
  if (fromPos === toPos) {
    const index = reorderIndex(images.length, oldIndex, dropIndex);
    if (index === null) return null;
    const [moved] = images.splice(oldIndex, 1);
    images.splice(index, 0, moved!);
    return state.tr.replaceWith(fromPos + 1, fromPos + source.nodeSize - 1, images);
  }
  const image = images[oldIndex]!;
  const at = Math.min(target.childCount, Math.max(0, dropIndex));
  let insertAt = toPos + 1;
  for (let i = 0; i < at; i += 1) insertAt += target.child(i).nodeSize;
  const tr = state.tr.insert(insertAt, image);
  if (source.childCount === 1) {
    tr.delete(tr.mapping.map(fromPos), tr.mapping.map(fromPos + source.nodeSize));
  } else {
    const imagePos = gridImagePos(state.doc, fromPos, oldIndex)!;
    tr.delete(tr.mapping.map(imagePos), tr.mapping.map(imagePos + image.nodeSize));
  }
  return tr;
}
