import { describe, expect, it } from 'vitest';
import {
  LabelGrid,
  Simulation,
  buildIndex,
  hitTest,
  isDrag,
  labelText,
  neighbourhood,
  nodeRadius,
  placeNodes,
  topNotebook,
  wheelZoom,
  type GraphEdge,
  type GraphNode,
} from './graphModel';

const node = (title: string, x: number, y: number, path = `/v/${title}.md`): GraphNode => ({
  id: title.toLowerCase(),
  title,
  path,
  x,
  y,
  vx: 0,
  vy: 0,
});

describe('graph indexes', () => {
  it('counts a self-link twice in the degree and lists it once among the incident edges', () => {
    const nodes = [node('A', 0, 0), node('B', 10, 0), node('C', 20, 0)];
    const edges: GraphEdge[] = [
      { source: 0, target: 0, bidirectional: false },
      { source: 0, target: 1, bidirectional: true },
    ];
    const index = buildIndex(nodes, edges, '/v');
    expect(index.degree).toEqual([3, 1, 0]);
    expect(index.incident[0]).toEqual([0, 1]);
    expect(index.incident[1]).toEqual([1]);
    expect([...index.connected]).toEqual([0, 1]);
    expect([...neighbourhood(0, edges, index)].sort()).toEqual([0, 1]);
  });

  it('colours top-level notebooks in the order they first appear, cycling after eight', () => {
    const nodes = Array.from({ length: 10 }, (_, i) => node(`N${i}`, 0, 0, `/v/nb${i}/n.md`));
    nodes.push(node('root', 0, 0, '/v/root.md'), node('deep', 0, 0, '\\v\\nb1\\x\\y.md'));
    const index = buildIndex(nodes, [], '/v/');
    expect(index.notebookColour.get('nb0')).toBe('#60a5fa');
    expect(index.notebookColour.get('nb8')).toBe('#60a5fa');
    expect(index.notebookColour.get('nb9')).toBe('#34d399');
    expect(index.notebookColour.size).toBe(10);
    expect(topNotebook('\\v\\nb1\\x\\y.md', '\\v')).toBe('nb1');
    expect(topNotebook('/v/root.md', '/v')).toBeNull();
  });

  it.each([
    [0, false, 3],
    [1, false, 5.2],
    [5, false, 8],
    [20, false, 9],
    [0, true, 8],
  ])('a dot of degree %i (active %s) has radius %f', (degree, active, radius) => {
    expect(nodeRadius(degree, active)).toBeCloseTo(radius);
  });
});

describe('graph layout', () => {
  it('gives coincident dots no push on each other', () => {
    const nodes = [node('A', 100, 100), node('B', 100, 100)];
    const sim = new Simulation(nodes, [], buildIndex(nodes, [], '/v'), 200, 200, 1);
    sim.run();
    // Only the weak centre pull acts: both moved the same way.
    expect(nodes[0]!.x).toBeCloseTo(nodes[1]!.x);
    expect(nodes[0]!.y).toBeCloseTo(nodes[1]!.y);
  });

  it('pushes close dots apart and leaves pairs beyond 600 units alone', () => {
    const near = [node('A', 0, 0), node('B', 10, 0)];
    new Simulation(near, [], buildIndex(near, [], '/v'), 0, 0, 1).run();
    expect(near[1]!.x - near[0]!.x).toBeGreaterThan(10);

    // Same cell row, 601 apart: no repulsion, only the centre pull (identical on both sides).
    const far = [node('A', 400 - 300.5, 300), node('B', 400 + 300.5, 300)];
    new Simulation(far, [], buildIndex(far, [], '/v'), 800, 600, 1).run();
    expect(far[0]!.vx).toBeCloseTo(-far[1]!.vx);
    expect(far[0]!.vx).toBeCloseTo(300.5 * 0.0002 * 0.85);
  });

  it('pulls linked dots towards the spring length', () => {
    const nodes = [node('A', 0, 0), node('B', 400, 0)];
    const edges = [{ source: 0, target: 1, bidirectional: false }];
    new Simulation(nodes, edges, buildIndex(nodes, edges, '/v'), 400, 0, 200).run();
    const d = nodes[1]!.x - nodes[0]!.x;
    expect(d).toBeGreaterThan(100);
    expect(d).toBeLessThan(200);
  });

  it.each([
    ['pairwise', Infinity],
    ['through the quadtrees', 0],
  ])(
    'gives the same layout whether it runs whole or in interrupted slices (%s)',
    (_n, exactPairs) => {
      const raw = Array.from({ length: 300 }, (_, i) => ({ title: `n${i}`, path: `/v/${i}.md` }));
      let seed = 1;
      const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
      const a = placeNodes(raw, 800, 600, random);
      const b = a.map((n) => ({ ...n }));
      const edges = raw
        .slice(1)
        .map((_, i) => ({ source: i, target: i + 1, bidirectional: false }));
      const whole = new Simulation(a, edges, buildIndex(a, edges, '/v'), 800, 600);
      whole.exactPairs = exactPairs;
      whole.run();
      let clock = 0;
      const sliced = new Simulation(b, edges, buildIndex(b, edges, '/v'), 800, 600);
      sliced.exactPairs = exactPairs;
      let slices = 0;
      // Every reading of the clock advances it, so slices end inside the repulsion step.
      while (sliced.step(2, () => (clock += 1))) slices += 1;
      expect(slices).toBeGreaterThan(100);
      expect(b.map((n) => [n.x, n.y])).toEqual(a.map((n) => [n.x, n.y]));
    },
  );

  // The pairwise rule written out plainly: every pair within 600 units pushes with 1500 / d².
  // Also sums the sizes of the pushes on each dot, the scale its error is judged against.
  function exactRepulsion(nodes: GraphNode[]): [number, number, number][] {
    const push = nodes.map((): [number, number, number] => [0, 0, 0]);
    for (let a = 0; a < nodes.length; a += 1) {
      for (let b = a + 1; b < nodes.length; b += 1) {
        const dx = nodes[b]!.x - nodes[a]!.x;
        const dy = nodes[b]!.y - nodes[a]!.y;
        let d2 = dx * dx + dy * dy;
        if (d2 > 600 * 600) continue;
        if (d2 === 0) d2 = 1;
        const d = Math.sqrt(d2);
        const f = 1500 / d2;
        push[a]![0] -= (dx / d) * f;
        push[a]![1] -= (dy / d) * f;
        push[b]![0] += (dx / d) * f;
        push[b]![1] += (dy / d) * f;
        push[a]![2] += f;
        push[b]![2] += f;
      }
    }
    return push;
  }

  it.each([
    ['crowded at the start', 1200, 800, 1, Infinity],
    ['crowded at the start, through the quadtrees', 1200, 800, 1, 0],
    ['spread wider than the cut-off, through the quadtrees', 6000, 6000, 10, 0],
  ])('pushes %s dots as the pairwise rule does', (_name, w, h, spread, exactPairs) => {
    let seed = 3;
    const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
    const raw = Array.from({ length: 3000 }, (_, i) => ({ title: `n${i}`, path: `/v/${i}.md` }));
    const nodes = placeNodes(raw, w * spread, h * spread, random);
    // A few coincident dots and a tight clump, where the tree has to go down to single dots.
    for (let i = 0; i < 5; i += 1) Object.assign(nodes[i]!, { x: nodes[10]!.x, y: nodes[10]!.y });
    for (let i = 20; i < 60; i += 1) Object.assign(nodes[i]!, { x: 500 + i * 0.01, y: 400 });
    const expected = exactRepulsion(nodes);
    const cx = (w * spread) / 2;
    const cy = (h * spread) / 2;
    const sim = new Simulation(nodes, [], buildIndex(nodes, [], '/v'), w * spread, h * spread, 1);
    sim.exactPairs = exactPairs;
    sim.run();
    // Undo the move step and the centre pull to read the push the repulsion gave.
    let error = 0;
    let total = 0;
    let worst = 0;
    for (let i = 0; i < nodes.length; i += 1) {
      const n = nodes[i]!;
      const x0 = n.x - n.vx;
      const y0 = n.y - n.vy;
      const px = n.vx / 0.85 - (cx - x0) * 0.0002;
      const py = n.vy / 0.85 - (cy - y0) * 0.0002;
      const [ex, ey, gross] = expected[i]!;
      const e = Math.hypot(px - ex, py - ey);
      error += e;
      total += Math.hypot(ex, ey);
      worst = Math.max(worst, e / Math.max(gross, 1e-9));
    }
    // Within 1 % overall, and no dot off by more than 2 % of the pushes it gets; the plain
    // rule only by rounding.
    const exact = exactPairs === Infinity;
    expect(error / total).toBeLessThan(exact ? 1e-9 : 0.01);
    expect(worst).toBeLessThan(exact ? 1e-9 : 0.02);
  });

  it('keeps a dragged dot where the pointer put it', () => {
    const nodes = [node('A', 0, 0), node('B', 5, 0)];
    const sim = new Simulation(nodes, [], buildIndex(nodes, [], '/v'), 0, 0, 5);
    sim.dragged = 0;
    sim.run();
    expect([nodes[0]!.x, nodes[0]!.y]).toEqual([0, 0]);
  });
});

describe('graph pointer and labels', () => {
  it.each([
    [0, 0, false],
    [2, -2, false],
    [3, 3, false],
    [4, 0, true],
    [0, -4, true],
  ])('a press that moved (%i, %i) is a drag: %s', (dx, dy, drag) => {
    expect(isDrag(dx, dy)).toBe(drag);
  });

  it('hits the last dot in list order within its radius + 4, among the candidates', () => {
    const nodes = [node('A', 0, 0), node('B', 5, 0)];
    expect(hitTest(3, 0, nodes, () => 3, null)).toBe(1);
    expect(hitTest(3, 0, nodes, () => 3, new Set([0]))).toBe(0);
    expect(hitTest(-6.9, 0, nodes, () => 3, null)).toBe(0);
    expect(hitTest(-7, 0, nodes, () => 3, null)).toBeNull();
  });

  it.each([
    ['a'.repeat(24), 'a'.repeat(24)],
    ['a'.repeat(25), `${'a'.repeat(22)}…`],
    ['Short', 'Short'],
    // Characters, not code units: an emoji title of 24 stays whole.
    ['😀'.repeat(24), '😀'.repeat(24)],
  ])('cuts the label of %s', (title, label) => {
    expect(labelText(title)).toBe(label);
  });

  it.each([
    [1, 100, 0.9],
    [1, -100, 1.1],
    [0.21, 100, 0.2],
    [4.9, -100, 5],
  ])('zoom %f with wheel %i becomes %f', (zoom, delta, next) => {
    expect(wheelZoom(zoom, delta)).toBeCloseTo(next);
  });

  it('skips a label whose box meets a placed one grown by 6 sideways and 3 vertically', () => {
    const grid = new LabelGrid();
    expect(grid.place({ x: 100, y: 100, w: 50, h: 12 })).toBe(true);
    expect(grid.place({ x: 155, y: 100, w: 50, h: 12 })).toBe(false);
    expect(grid.place({ x: 156, y: 100, w: 50, h: 12 })).toBe(true);
    expect(grid.place({ x: 100, y: 114, w: 50, h: 12 })).toBe(false);
    expect(grid.place({ x: 100, y: 115, w: 50, h: 12 })).toBe(true);
    // Across a cell border the neighbour is still seen.
    expect(grid.place({ x: 100, y: 80, w: 200, h: 12 })).toBe(true);
    expect(grid.place({ x: 290, y: 70, w: 30, h: 12 })).toBe(false);
  });
});
