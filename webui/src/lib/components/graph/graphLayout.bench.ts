// The whole 80-iteration layout of a vault's graph, as the view runs it before it draws, at
// 2,000 and 10,000 notes, each note linking to about two others, starting crowded at the centre.
import { bench, describe } from 'vitest';
import { Simulation, buildIndex, placeNodes, type GraphEdge } from './graphModel';

function graph(count: number) {
  let seed = 7;
  const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  const raw = Array.from({ length: count }, (_, i) => ({
    title: `Note ${i}`,
    path: `/v/Area ${i % 10}/Note ${i}.md`,
  }));
  const edges: GraphEdge[] = [];
  for (let i = 0; i < count; i += 1) {
    edges.push({ source: i, target: (i + 1) % count, bidirectional: false });
    edges.push({ source: i, target: (i * 7 + 3) % count, bidirectional: false });
  }
  return { raw, edges, random };
}

for (const count of [2_000, 10_000]) {
  describe(`graph layout of ${count} notes`, () => {
    const { raw, edges, random } = graph(count);
    bench(
      '80 iterations',
      () => {
        const nodes = placeNodes(raw, 1200, 800, random);
        new Simulation(nodes, edges, buildIndex(nodes, edges, '/v'), 1200, 800).run();
      },
      { iterations: 3, warmupIterations: 1 },
    );
  });
}
