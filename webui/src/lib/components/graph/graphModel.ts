// The graph view's model without its canvas: indexes, colours and sizes, the force layout
// (repulsion within 600 units through a grid of 600-unit cells, with a quadtree in crowded
// cells so that a crowded start stays near n log n), the
// hit test, the click threshold and the placement of labels through a grid of placed boxes.

/** Dots farther apart than this do not push each other. */
export const REPULSION_RANGE = 600;
export const REPULSION = 1500;
export const SPRING_LENGTH = 130;
export const SPRING_K = 0.012;
export const DAMPING = 0.85;
export const ITERATIONS = 80;
export const DRAG_THRESHOLD = 3;
export const PALETTE = [
  '#60a5fa',
  '#34d399',
  '#f59e0b',
  '#a78bfa',
  '#fb7185',
  '#22d3ee',
  '#fb923c',
  '#86efac',
];

export interface GraphNode {
  id: string;
  title: string;
  path: string;
  x: number;
  y: number;
  vx: number;
  vy: number;
}

export interface GraphEdge {
  source: number;
  target: number;
  bidirectional: boolean;
}

export interface GraphIndex {
  incident: number[][];
  degree: number[];
  connected: Set<number>;
  notebookColour: Map<string, string>;
}

/** Nodes placed at random around the centre, still. */
export function placeNodes(
  raw: readonly { title: string; path: string }[],
  width: number,
  height: number,
  random: () => number = Math.random,
): GraphNode[] {
  const w = width || 800;
  const h = height || 600;
  const spread = Math.min(w, h) * 0.5;
  return raw.map((n) => ({
    id: n.title.toLowerCase(),
    title: n.title,
    path: n.path,
    x: w / 2 + (random() - 0.5) * spread,
    y: h / 2 + (random() - 0.5) * spread,
    vx: 0,
    vy: 0,
  }));
}

/** The notebook a node lies in at the top of the vault, or null at its root. */
export function topNotebook(path: string, vault: string): string | null {
  const p = path.replace(/\\/g, '/');
  const v = vault.replace(/\\/g, '/').replace(/\/+$/, '');
  const relative = v && p.startsWith(`${v}/`) ? p.slice(v.length + 1) : p;
  const cut = relative.indexOf('/');
  return cut < 0 ? null : relative.slice(0, cut);
}

/** Incident edges (a self-link listed once), degrees (a self-link counts twice), colours. */
export function buildIndex(
  nodes: readonly GraphNode[],
  edges: readonly GraphEdge[],
  vault: string,
): GraphIndex {
  const incident = nodes.map(() => [] as number[]);
  const degree = nodes.map(() => 0);
  edges.forEach((edge, i) => {
    if (!incident[edge.source] || !incident[edge.target]) return;
    incident[edge.source]!.push(i);
    if (edge.target !== edge.source) incident[edge.target]!.push(i);
    degree[edge.source]! += 1;
    degree[edge.target]! += 1;
  });
  const connected = new Set<number>();
  degree.forEach((d, i) => {
    if (d > 0) connected.add(i);
  });
  const notebookColour = new Map<string, string>();
  for (const node of nodes) {
    const notebook = topNotebook(node.path, vault);
    if (notebook !== null && !notebookColour.has(notebook)) {
      notebookColour.set(notebook, PALETTE[notebookColour.size % PALETTE.length]!);
    }
  }
  return { incident, degree, connected, notebookColour };
}

/** Radius of a dot in graph units. */
export function nodeRadius(degree: number, active: boolean): number {
  if (active) return 8;
  if (degree === 0) return 3;
  return Math.min(9, 4.5 + 0.7 * degree);
}

/** A label's text: titles longer than 24 characters show their first 22 and "…". */
export function labelText(title: string): string {
  const chars = [...title];
  return chars.length > 24 ? `${chars.slice(0, 22).join('')}…` : title;
}

/** Whether a press that moved this far is a drag rather than a click. */
export function isDrag(dx: number, dy: number): boolean {
  return Math.abs(dx) > DRAG_THRESHOLD || Math.abs(dy) > DRAG_THRESHOLD;
}

/** The zoom after a wheel step, kept between 0.2 and 5. */
export function wheelZoom(zoom: number, deltaY: number): number {
  return Math.min(5, Math.max(0.2, zoom * (deltaY > 0 ? 0.9 : 1.1)));
}

/** Ratio of box size to distance below which a box's dots push as one, from their centre. */
export const THETA = 0.5;
// Grid cells holding more dots than this get a quadtree; sparser ones are summed dot by dot.
const DENSE_CELL = 32;
// Tree boxes holding this few dots are summed dot by dot.
const LEAF_SIZE = 8;
const MAX_DEPTH = 32;
const LIMIT2 = REPULSION_RANGE * REPULSION_RANGE;
// Up to this many pairs per iteration the pairwise rule runs as it is.
const EXACT_PAIRS = 2_500_000;

/**
 * A quadtree over the dots of one crowded grid cell, with each box's count and centre of mass.
 * Boxes wholly beyond the cut-off are skipped, distant boxes wholly within it act through their
 * centre, the rest are summed dot by dot.
 */
class QuadTree {
  private order = new Int32Array(0);
  private scratch = new Int32Array(0);
  private stack = new Int32Array(256);
  // Per box: corner and side, centre of mass, dot count, first child (-1 for a leaf) and, for
  // a leaf, its range in `order`.
  private x0 = new Float64Array(0);
  private y0 = new Float64Array(0);
  private side = new Float64Array(0);
  private mx = new Float64Array(0);
  private my = new Float64Array(0);
  private mass = new Int32Array(0);
  private child = new Int32Array(0);
  private start = new Int32Array(0);
  private end = new Int32Array(0);
  private boxes = 0;

  private grow(boxes: number): void {
    if (boxes <= this.x0.length) return;
    const size = Math.max(boxes, this.x0.length * 2, 64);
    const f = (a: Float64Array) => {
      const b = new Float64Array(size);
      b.set(a);
      return b;
    };
    const i = (a: Int32Array) => {
      const b = new Int32Array(size);
      b.set(a);
      return b;
    };
    this.x0 = f(this.x0);
    this.y0 = f(this.y0);
    this.side = f(this.side);
    this.mx = f(this.mx);
    this.my = f(this.my);
    this.mass = i(this.mass);
    this.child = i(this.child);
    this.start = i(this.start);
    this.end = i(this.end);
  }

  build(nodes: readonly GraphNode[], members: readonly number[]): void {
    const n = members.length;
    if (this.order.length < n) {
      this.order = new Int32Array(n);
      this.scratch = new Int32Array(n);
    }
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (let k = 0; k < n; k += 1) {
      const i = members[k]!;
      const node = nodes[i]!;
      this.order[k] = i;
      if (node.x < minX) minX = node.x;
      if (node.y < minY) minY = node.y;
      if (node.x > maxX) maxX = node.x;
      if (node.y > maxY) maxY = node.y;
    }
    this.boxes = 0;
    const side = Math.max(maxX - minX, maxY - minY, 1e-9);
    this.split(nodes, this.alloc(minX, minY, side), 0, n, 0);
  }

  private alloc(x0: number, y0: number, side: number): number {
    this.grow(this.boxes + 1);
    const c = this.boxes;
    this.boxes += 1;
    this.x0[c] = x0;
    this.y0[c] = y0;
    this.side[c] = side;
    return c;
  }

  private split(
    nodes: readonly GraphNode[],
    c: number,
    from: number,
    to: number,
    depth: number,
  ): void {
    let sx = 0;
    let sy = 0;
    for (let k = from; k < to; k += 1) {
      const node = nodes[this.order[k]!]!;
      sx += node.x;
      sy += node.y;
    }
    const m = to - from;
    this.mass[c] = m;
    this.mx[c] = sx / m;
    this.my[c] = sy / m;
    this.start[c] = from;
    this.end[c] = to;
    if (m <= LEAF_SIZE || depth >= MAX_DEPTH) {
      this.child[c] = -1;
      return;
    }
    const half = this.side[c]! / 2;
    const midX = this.x0[c]! + half;
    const midY = this.y0[c]! + half;
    // A stable split into the four quadrants, so every run visits dots in the same order.
    const bounds = [from, 0, 0, 0, to];
    let w = from;
    for (let q = 0; q < 4; q += 1) {
      if (q > 0) bounds[q] = w;
      for (let k = from; k < to; k += 1) {
        const i = this.order[k]!;
        const node = nodes[i]!;
        if ((node.x >= midX ? 1 : 0) + (node.y >= midY ? 2 : 0) === q) this.scratch[w++] = i;
      }
    }
    this.order.set(this.scratch.subarray(from, to), from);
    const first = this.boxes;
    for (let q = 0; q < 4; q += 1) {
      this.alloc(this.x0[c]! + (q & 1 ? half : 0), this.y0[c]! + (q & 2 ? half : 0), half);
    }
    this.child[c] = first;
    for (let q = 0; q < 4; q += 1) {
      const lo = bounds[q]!;
      const hi = bounds[q + 1]!;
      if (hi > lo) this.split(nodes, first + q, lo, hi, depth + 1);
      else {
        this.mass[first + q] = 0;
        this.child[first + q] = -1;
      }
    }
  }

  /** Adds the push on dot `self` at (ax, ay) from the tree's other dots to `acc`. */
  addPush(nodes: readonly GraphNode[], self: number, ax: number, ay: number, acc: Float64Array) {
    let fx = 0;
    let fy = 0;
    let top = 0;
    this.stack[top++] = 0;
    while (top > 0) {
      const c = this.stack[--top]!;
      const m = this.mass[c]!;
      if (m === 0) continue;
      const x0 = this.x0[c]!;
      const y0 = this.y0[c]!;
      const side = this.side[c]!;
      // The nearest point of the box to the dot.
      const nx = ax < x0 ? x0 - ax : ax > x0 + side ? ax - x0 - side : 0;
      const ny = ay < y0 ? y0 - ay : ay > y0 + side ? ay - y0 - side : 0;
      if (nx * nx + ny * ny > LIMIT2) continue;
      const first = this.child[c]!;
      if (first >= 0) {
        if (nx + ny > 0) {
          const dx = this.mx[c]! - ax;
          const dy = this.my[c]! - ay;
          const d2 = dx * dx + dy * dy;
          // A distant box acts through its centre; one that straddles the cut-off counts when
          // its centre is within it (the push there is a few thousandths).
          if (side * side < THETA * THETA * d2) {
            if (d2 <= LIMIT2) {
              const f = (REPULSION * m) / d2;
              const d = Math.sqrt(d2);
              fx += (dx / d) * f;
              fy += (dy / d) * f;
            }
            continue;
          }
        }
        if (top + 4 > this.stack.length) {
          const bigger = new Int32Array(this.stack.length * 2);
          bigger.set(this.stack);
          this.stack = bigger;
        }
        for (let q = 3; q >= 0; q -= 1) this.stack[top++] = first + q;
        continue;
      }
      const end = this.end[c]!;
      for (let k = this.start[c]!; k < end; k += 1) {
        const b = this.order[k]!;
        if (b === self) continue;
        const nb = nodes[b]!;
        const dx = nb.x - ax;
        const dy = nb.y - ay;
        let d2 = dx * dx + dy * dy;
        if (d2 > LIMIT2) continue;
        if (d2 === 0) d2 = 1;
        const f = REPULSION / d2;
        const d = Math.sqrt(d2);
        fx += (dx / d) * f;
        fy += (dy / d) * f;
      }
    }
    acc[0]! += fx;
    acc[1]! += fy;
  }
}

/** The layout, run in slices that may stop inside the repulsion step. */
export class Simulation {
  iterationsLeft: number;
  dragged: number | null = null;
  private phase: 'repel' | 'rest' = 'repel';
  private cursor = 0;
  private cells = new Map<number, number[]>();
  private cellX: Int32Array = new Int32Array(0);
  private cellY: Int32Array = new Int32Array(0);
  private trees = new Map<number, QuadTree>();
  private treePool: QuadTree[] = [];
  private acc = new Float64Array(2);
  private exact = true;
  /** The pair count above which repulsion goes through the quadtrees. */
  exactPairs = EXACT_PAIRS;
  // This iteration's push on each dot, applied once every dot has been measured.
  private pushX = new Float64Array(0);
  private pushY = new Float64Array(0);

  constructor(
    readonly nodes: GraphNode[],
    readonly edges: readonly GraphEdge[],
    readonly index: GraphIndex,
    readonly width: number,
    readonly height: number,
    iterations = ITERATIONS,
  ) {
    this.iterationsLeft = nodes.length === 0 ? 0 : iterations;
  }

  private static key(cx: number, cy: number): number {
    // Cells far outside any layout would collide; positions stay within ±10⁶ cells.
    return (cx + 1_048_576) * 2_097_152 + (cy + 1_048_576);
  }

  /** Dots into 600-unit cells; a crowded cell also gets a quadtree. */
  private buildGrid(): void {
    const n = this.nodes.length;
    this.cells = new Map();
    if (this.cellX.length !== n) {
      this.cellX = new Int32Array(n);
      this.cellY = new Int32Array(n);
    }
    for (let i = 0; i < n; i += 1) {
      const node = this.nodes[i]!;
      const cx = Math.floor(node.x / REPULSION_RANGE);
      const cy = Math.floor(node.y / REPULSION_RANGE);
      this.cellX[i] = cx;
      this.cellY[i] = cy;
      const key = Simulation.key(cx, cy);
      let list = this.cells.get(key);
      if (!list) this.cells.set(key, (list = []));
      list.push(i);
    }
    this.trees = new Map();
    // Pairs the plain rule would weigh: while that is no more than a crowded start of a couple
    // of thousand dots, the layout stays exactly the pairwise one.
    let pairs = 0;
    for (const [key, list] of this.cells) {
      const cx = Math.floor(key / 2_097_152) - 1_048_576;
      const cy = (key % 2_097_152) - 1_048_576;
      let around = 0;
      for (let ox = -1; ox <= 1; ox += 1) {
        for (let oy = -1; oy <= 1; oy += 1) {
          around += this.cells.get(Simulation.key(cx + ox, cy + oy))?.length ?? 0;
        }
      }
      pairs += (list.length * around) / 2;
    }
    this.exact = pairs <= this.exactPairs;
    if (this.exact) return;
    let used = 0;
    for (const [key, list] of this.cells) {
      if (list.length <= DENSE_CELL) continue;
      const tree = this.treePool[used] ?? (this.treePool[used] = new QuadTree());
      used += 1;
      tree.build(this.nodes, list);
      this.trees.set(key, tree);
    }
  }

  /** The pairwise rule: dot a with every later dot of the 3 × 3 cells around it. */
  private repelExact(a: number): void {
    const nodes = this.nodes;
    const na = nodes[a]!;
    const cx = this.cellX[a]!;
    const cy = this.cellY[a]!;
    for (let ox = -1; ox <= 1; ox += 1) {
      for (let oy = -1; oy <= 1; oy += 1) {
        const list = this.cells.get(Simulation.key(cx + ox, cy + oy));
        if (!list) continue;
        for (const b of list) {
          if (b <= a) continue;
          const nb = nodes[b]!;
          const dx = nb.x - na.x;
          const dy = nb.y - na.y;
          let d2 = dx * dx + dy * dy;
          if (d2 > LIMIT2) continue;
          if (d2 === 0) d2 = 1;
          const f = REPULSION / d2;
          const d = Math.sqrt(d2);
          const fx = (dx / d) * f;
          const fy = (dy / d) * f;
          na.vx -= fx;
          na.vy -= fy;
          nb.vx += fx;
          nb.vy += fy;
        }
      }
    }
  }

  /** The push on dot a from every other dot within the cut-off, into pushX/pushY. */
  private repel(a: number): void {
    if (this.exact) {
      this.repelExact(a);
      return;
    }
    const nodes = this.nodes;
    const na = nodes[a]!;
    const ax = na.x;
    const ay = na.y;
    const cx = this.cellX[a]!;
    const cy = this.cellY[a]!;
    const acc = this.acc;
    acc[0] = 0;
    acc[1] = 0;
    for (let ox = -1; ox <= 1; ox += 1) {
      for (let oy = -1; oy <= 1; oy += 1) {
        const key = Simulation.key(cx + ox, cy + oy);
        const tree = this.trees.get(key);
        if (tree) {
          tree.addPush(nodes, a, ax, ay, acc);
          continue;
        }
        const list = this.cells.get(key);
        if (!list) continue;
        for (const b of list) {
          if (b === a) continue;
          const nb = nodes[b]!;
          const dx = nb.x - ax;
          const dy = nb.y - ay;
          let d2 = dx * dx + dy * dy;
          if (d2 > LIMIT2) continue;
          if (d2 === 0) d2 = 1;
          const f = REPULSION / d2;
          const d = Math.sqrt(d2);
          acc[0] += (dx / d) * f;
          acc[1] += (dy / d) * f;
        }
      }
    }
    this.pushX[a] = acc[0];
    this.pushY[a] = acc[1];
  }

  private beginRepulsion(): void {
    this.buildGrid();
    if (this.pushX.length !== this.nodes.length) {
      this.pushX = new Float64Array(this.nodes.length);
      this.pushY = new Float64Array(this.nodes.length);
    }
  }

  private endRepulsion(): void {
    if (this.exact) return;
    const nodes = this.nodes;
    for (let i = 0; i < nodes.length; i += 1) {
      const node = nodes[i]!;
      node.vx -= this.pushX[i]!;
      node.vy -= this.pushY[i]!;
    }
  }

  private rest(): void {
    const nodes = this.nodes;
    for (const edge of this.edges) {
      const s = nodes[edge.source];
      const t = nodes[edge.target];
      if (!s || !t) continue;
      const dx = t.x - s.x;
      const dy = t.y - s.y;
      const l = Math.sqrt(dx * dx + dy * dy) || 1;
      const k = (l - SPRING_LENGTH) * SPRING_K;
      s.vx += (dx / l) * k;
      s.vy += (dy / l) * k;
      t.vx -= (dx / l) * k;
      t.vy -= (dy / l) * k;
    }
    const cx = (this.width || 800) / 2;
    const cy = (this.height || 600) / 2;
    for (let i = 0; i < nodes.length; i += 1) {
      const node = nodes[i]!;
      const g = this.index.connected.has(i) ? 0.0008 : 0.0002;
      node.vx += (cx - node.x) * g;
      node.vy += (cy - node.y) * g;
    }
    for (let i = 0; i < nodes.length; i += 1) {
      if (i === this.dragged) continue;
      const node = nodes[i]!;
      node.vx *= DAMPING;
      node.vy *= DAMPING;
      node.x += node.vx;
      node.y += node.vy;
    }
  }

  /** Runs until the budget is spent or the layout is done; answers whether work is left. */
  step(budgetMs: number, now: () => number = () => performance.now()): boolean {
    const end = now() + budgetMs;
    while (this.iterationsLeft > 0) {
      if (this.phase === 'repel') {
        if (this.cursor === 0) this.beginRepulsion();
        const n = this.nodes.length;
        while (this.cursor < n) {
          this.repel(this.cursor);
          this.cursor += 1;
          if ((this.cursor & 63) === 0 && now() >= end) return true;
        }
        this.endRepulsion();
        this.cursor = 0;
        this.phase = 'rest';
      }
      this.rest();
      this.phase = 'repel';
      this.iterationsLeft -= 1;
      if (now() >= end) return this.iterationsLeft > 0;
    }
    return false;
  }

  /** Runs the whole layout at once (tests and benchmarks). */
  run(): void {
    while (this.step(1e9)) {
      // the budget never runs out
    }
  }
}

/** The nodes sharing an edge with a node, with the node itself. */
export function neighbourhood(
  node: number,
  edges: readonly GraphEdge[],
  index: GraphIndex,
): Set<number> {
  const set = new Set<number>([node]);
  for (const e of index.incident[node] ?? []) {
    const edge = edges[e]!;
    set.add(edge.source);
    set.add(edge.target);
  }
  return set;
}

/** The last candidate in list order whose centre lies within its radius + 4 of the point. */
export function hitTest(
  x: number,
  y: number,
  nodes: readonly GraphNode[],
  radius: (i: number) => number,
  candidates: Set<number> | null,
): number | null {
  for (let i = nodes.length - 1; i >= 0; i -= 1) {
    if (candidates && !candidates.has(i)) continue;
    const node = nodes[i]!;
    const r = radius(i) + 4;
    const dx = node.x - x;
    const dy = node.y - y;
    if (dx * dx + dy * dy < r * r) return i;
  }
  return null;
}

export interface LabelBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

/**
 * Placed label boxes kept in a grid of cells, so that each new label is checked only against
 * the boxes near it; a box overlaps when it meets a placed one grown by 6 sideways and 3 up
 * and down.
 */
export class LabelGrid {
  private cells = new Map<string, LabelBox[]>();

  constructor(private readonly cell = 120) {}

  private range(box: LabelBox): [number, number, number, number] {
    const c = this.cell;
    return [
      Math.floor((box.x - 6) / c),
      Math.floor((box.x + box.w + 6) / c),
      Math.floor((box.y - 3) / c),
      Math.floor((box.y + box.h + 3) / c),
    ];
  }

  /** Places a box unless it overlaps a placed one; answers whether it was placed. */
  place(box: LabelBox): boolean {
    const [x0, x1, y0, y1] = this.range(box);
    for (let cx = x0; cx <= x1; cx += 1) {
      for (let cy = y0; cy <= y1; cy += 1) {
        for (const other of this.cells.get(`${cx},${cy}`) ?? []) {
          if (
            box.x < other.x + other.w + 6 &&
            box.x + box.w > other.x - 6 &&
            box.y < other.y + other.h + 3 &&
            box.y + box.h > other.y - 3
          ) {
            return false;
          }
        }
      }
    }
    const [p0, p1, q0, q1] = [
      Math.floor(box.x / this.cell),
      Math.floor((box.x + box.w) / this.cell),
      Math.floor(box.y / this.cell),
      Math.floor((box.y + box.h) / this.cell),
    ];
    for (let cx = p0; cx <= p1; cx += 1) {
      for (let cy = q0; cy <= q1; cy += 1) {
        const key = `${cx},${cy}`;
        let list = this.cells.get(key);
        if (!list) this.cells.set(key, (list = []));
        list.push(box);
      }
    }
    return true;
  }
}

/** The zoom and pan that fit a set of nodes in the canvas. */
export function fitView(
  nodes: readonly GraphNode[],
  which: Iterable<number>,
  width: number,
  height: number,
  margin: number,
  minZoom: number,
): { zoom: number; panX: number; panY: number } {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const i of which) {
    const n = nodes[i];
    if (!n) continue;
    minX = Math.min(minX, n.x);
    maxX = Math.max(maxX, n.x);
    minY = Math.min(minY, n.y);
    maxY = Math.max(maxY, n.y);
  }
  if (!Number.isFinite(minX)) return { zoom: 1, panX: 0, panY: 0 };
  const w = Math.max(1, maxX - minX);
  const h = Math.max(1, maxY - minY);
  const zoom = Math.max(minZoom, Math.min((width - 2 * margin) / w, (height - 2 * margin) / h, 2));
  return {
    zoom,
    panX: width / 2 - ((minX + maxX) / 2) * zoom,
    panY: height / 2 - ((minY + maxY) / 2) * zoom,
  };
}
