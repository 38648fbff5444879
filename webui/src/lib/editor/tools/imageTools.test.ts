import { afterEach, describe, expect, test, vi } from 'vitest';
import { getSchema } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { EditorState } from '@tiptap/pm/state';
import { schemaExtensions } from '../model/extensions';
import { ImageRetries } from './imageRetries';
import {
  gridImagePos,
  groupImages,
  groupRun,
  moveImage,
  moveInGrid,
  reorderIndex,
  setHoverText,
  ungroupGrid,
} from './imageTools';

const schema = getSchema(schemaExtensions(true));
const img = (src: string) => schema.nodes.image!.create({ src, alt: src });
const p = (...content: (PmNode | string)[]) =>
  schema.nodes.paragraph!.create(
    null,
    content.map((c) => (typeof c === 'string' ? schema.text(c) : c)),
  );
const br = () => schema.nodes.hardBreak!.create();
const grid = (...images: PmNode[]) => schema.nodes.imageGrid!.create({ cols: 2 }, images);
const stateOf = (...blocks: PmNode[]) =>
  EditorState.create({ schema, doc: schema.nodes.doc!.create(null, blocks) });

/** A compact picture of the top-level blocks: images by source, `_` for an empty paragraph. */
function shape(doc: PmNode): string[] {
  const out: string[] = [];
  doc.forEach((block) => {
    if (block.type.name === 'imageGrid') {
      const srcs: string[] = [];
      block.forEach((child) => srcs.push(String(child.attrs.src)));
      out.push(`grid${block.attrs.cols}(${srcs.join(',')})`);
    } else if (block.content.size === 0) out.push('_');
    else out.push(block.textContent || `img(${imagesIn(block).join(',')})`);
  });
  return out;
}
function imagesIn(node: PmNode): string[] {
  const out: string[] = [];
  node.descendants((child) => {
    if (child.type.name === 'image') out.push(String(child.attrs.src));
  });
  return out;
}

/** The position of the first image with this source. */
function posOf(doc: PmNode, src: string): number {
  let found = -1;
  doc.descendants((node, pos) => {
    if (found < 0 && node.type.name === 'image' && node.attrs.src === src) found = pos;
  });
  return found;
}

describe('grouping images', () => {
  test.each([
    ['two image paragraphs', [p(img('a')), p(img('b'))], 'a', ['grid2(a,b)']],
    ['across one empty paragraph', [p(img('a')), p(), p(img('b'))], 'b', ['grid2(a,b)']],
    [
      'an empty paragraph right before the run goes too',
      [p('x'), p(), p(img('a')), p(img('b'))],
      'a',
      ['x', 'grid2(a,b)'],
    ],
    [
      'a paragraph of images and breaks, and a grid',
      [p(img('a'), br(), img('b'), ' '), grid(img('c'), img('d')), p(img('e'))],
      'e',
      ['grid4(a,b,c,d,e)'],
    ],
    [
      'text stops the run',
      [p(img('a')), p('words'), p(img('b')), p(img('c'))],
      'b',
      ['img(a)', 'words', 'grid2(b,c)'],
    ],
    [
      'two empty paragraphs stop it',
      [p(img('a')), p(), p(), p(img('b')), p(img('c'))],
      'c',
      ['img(a)', '_', 'grid2(b,c)'],
    ],
  ])('%s', (_name, blocks, at, expected) => {
    const state = stateOf(...blocks);
    const tr = groupImages(state, posOf(state.doc, at));
    expect(tr && shape(tr.doc)).toEqual(expected);
  });

  test.each([
    ['a lone image', [p('x'), p(img('a')), p('y')]],
    ['an image beside text', [p(img('a'), 'caption'), p(img('b'))]],
  ])('nothing to group: %s', (_name, blocks) => {
    const state = stateOf(...blocks);
    expect(groupRun(state.doc, posOf(state.doc, 'a'))).toBeNull();
    expect(groupImages(state, posOf(state.doc, 'a'))).toBeNull();
  });
});

describe('ungrouping a grid', () => {
  test.each([
    ['at the top', [grid(img('a'), img('b'))], ['img(a)', '_', 'img(b)']],
    ['after text', [p('x'), grid(img('a'), img('b'))], ['x', '_', 'img(a)', '_', 'img(b)']],
    ['after an empty paragraph', [p(), grid(img('a'), img('b'))], ['_', 'img(a)', '_', 'img(b)']],
  ])('%s', (_name, blocks, expected) => {
    const state = stateOf(...blocks);
    let gridPos = -1;
    state.doc.forEach((node, offset) => {
      if (node.type.name === 'imageGrid') gridPos = offset;
    });
    expect(shape(ungroupGrid(state, gridPos)!.doc)).toEqual(expected);
  });

  test('grouping what ungrouping gave brings the grid back', () => {
    const state = stateOf(p('x'), grid(img('a'), img('b'), img('c')));
    const apart = state.apply(ungroupGrid(state, state.doc.child(0).nodeSize)!);
    expect(shape(groupImages(apart, posOf(apart.doc, 'b'))!.doc)).toEqual(['x', 'grid3(a,b,c)']);
  });
});

describe('reordering by a drop', () => {
  test.each([
    ['forward past the next image', 4, 0, 2, 1],
    ['to the end', 4, 1, 4, 3],
    ['far past the end is the last place', 3, 0, 9, 2],
    ['backward to the front', 4, 3, 0, 0],
    ['backward before the previous image', 4, 2, 1, 1],
    ['a negative drop is the first place', 3, 2, -5, 0],
    ['its own place', 4, 1, 1, null],
    ['the gap right after itself', 4, 1, 2, null],
    ['an old index past the grid', 3, 3, 0, null],
    ['a negative old index', 3, -1, 0, null],
  ])('%s', (_name, count, oldIndex, drop, expected) => {
    expect(reorderIndex(count, oldIndex, drop)).toBe(expected);
  });
});

describe('moving an image by dragging', () => {
  const gridAt = (doc: PmNode, n: number) => {
    let found = -1;
    let seen = 0;
    doc.forEach((node, offset) => {
      if (node.type.name === 'imageGrid' && seen++ === n) found = offset;
    });
    return found;
  };

  test.each([
    ['forward inside the grid', 0, 3, ['grid2(b,c,a)']],
    ['backward inside the grid', 2, 0, ['grid2(c,a,b)']],
  ])('%s', (_name, oldIndex, drop, expected) => {
    const state = stateOf(grid(img('a'), img('b'), img('c')));
    expect(shape(moveImage(state, 0, oldIndex, 0, drop)!.doc)).toEqual(expected);
  });

  test('a drop on its own place changes nothing', () => {
    const state = stateOf(grid(img('a'), img('b'), img('c')));
    expect(moveImage(state, 0, 1, 0, 2)).toBeNull();
    expect(moveImage(state, 0, 5, 0, 0)).toBeNull();
  });

  test('into another grid at the drop index', () => {
    const state = stateOf(grid(img('a'), img('b')), p('x'), grid(img('c'), img('d')));
    const tr = moveImage(state, gridAt(state.doc, 0), 0, gridAt(state.doc, 1), 1)!;
    expect(shape(tr.doc)).toEqual(['grid2(b)', 'x', 'grid2(c,a,d)']);
  });

  test('a grid left empty is removed, before or after the target', () => {
    const before = stateOf(grid(img('a')), p('x'), grid(img('c')));
    const forward = moveImage(before, gridAt(before.doc, 0), 0, gridAt(before.doc, 1), 9)!;
    expect(shape(forward.doc)).toEqual(['x', 'grid2(c,a)']);
    const after = stateOf(grid(img('c')), p('x'), grid(img('a')));
    const backward = moveImage(after, gridAt(after.doc, 1), 0, gridAt(after.doc, 0), 0)!;
    expect(shape(backward.doc)).toEqual(['grid2(a,c)', 'x']);
  });

  test('positions that are no grid move nothing', () => {
    const state = stateOf(p('x'), grid(img('a'), img('b')));
    expect(moveImage(state, 0, 0, 0, 1)).toBeNull();
    expect(moveImage(state, gridAt(state.doc, 0), 0, 0, 0)).toBeNull();
  });
});

describe('moving inside a grid', () => {
  test('swaps with the neighbour and stops at the ends', () => {
    const state = stateOf(grid(img('a'), img('b'), img('c')));
    const right = moveInGrid(state, posOf(state.doc, 'a'), 1)!;
    expect(shape(right.doc)).toEqual(['grid2(b,a,c)']);
    expect(moveInGrid(state, posOf(state.doc, 'c'), 1)).toBeNull();
    expect(moveInGrid(state, posOf(state.doc, 'a'), -1)).toBeNull();
    const left = moveInGrid(state, posOf(state.doc, 'c'), -1)!;
    expect(shape(left.doc)).toEqual(['grid2(a,c,b)']);
    expect(gridImagePos(left.doc, 0, 1)).toBe(posOf(left.doc, 'c'));
  });

  test('an image outside a grid does not move', () => {
    const state = stateOf(p(img('a')), p(img('b')));
    expect(moveInGrid(state, posOf(state.doc, 'a'), 1)).toBeNull();
  });
});

test.each([
  ['  a caption ', 'a caption'],
  ['   ', null],
  ['', null],
])('hover text %j is stored as %j', (text, expected) => {
  const state = stateOf(p(img('a')));
  const tr = setHoverText(state, posOf(state.doc, 'a'), text)!;
  expect(tr.doc.nodeAt(posOf(tr.doc, 'a'))?.attrs.title).toBe(expected);
});

describe('retrying proxied images', () => {
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = '';
  });

  function image(src: string): { img: HTMLImageElement; loads: () => number } {
    const img = document.createElement('img');
    img.setAttribute('src', src);
    document.body.appendChild(img);
    const spy = vi.spyOn(img, 'setAttribute');
    return { img, loads: () => spy.mock.calls.filter(([name]) => name === 'src').length };
  }

  test('reloads after 1, 3 and 9 seconds, then leaves the failure', () => {
    vi.useFakeTimers();
    const retries = new ImageRetries();
    const { img, loads } = image('imgproxy://localhost/https%3A%2F%2Fx%2Fa.png');
    const waits = [1000, 3000, 9000];
    for (const wait of waits) {
      expect(retries.failed(img)).toBe(true);
      vi.advanceTimersByTime(wait - 1);
      const before = loads();
      vi.advanceTimersByTime(1);
      expect(loads()).toBe(before + 1);
    }
    expect(retries.failed(img)).toBe(false);
    expect(loads()).toBe(3);
  });

  test('a note load starts the counts over; other images and detached ones are left', () => {
    vi.useFakeTimers();
    const retries = new ImageRetries();
    const local = image('asset://localhost/%2Fv%2Fa.png');
    expect(retries.failed(local.img)).toBe(false);
    const web = image('imgproxy://localhost/b');
    for (let i = 0; i < 3; i += 1) retries.failed(web.img);
    retries.reset();
    expect(retries.failed(web.img)).toBe(true);
    web.img.remove();
    vi.advanceTimersByTime(1000);
    expect(web.loads()).toBe(0);
  });
});
