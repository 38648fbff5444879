// @vitest-environment jsdom
// Diagram renders on request: one at a time, configuration restored, images and scripts refused.
import { afterEach, describe, expect, it } from 'vitest';
import {
  diagramHasImages,
  renderSnapshotDiagram,
  sanitizeDiagramSvg,
  setSnapshotDiagramLoader,
  type SnapshotDiagramLibrary,
} from './snapshotDiagram';
import { renderSnapshot } from './snapshotRender';

const t = (key: string, values: Record<string, unknown> = {}) =>
  `${key}${Object.keys(values).length ? JSON.stringify(values) : ''}`;

interface Fake extends SnapshotDiagramLibrary {
  log: string[];
  config: Record<string, unknown>;
}

function fakeLibrary(svgFor: (text: string) => string, db: unknown = {}): Fake {
  const log: string[] = [];
  const fake: Fake = {
    log,
    config: { theme: 'forest' },
    initialize(config) {
      fake.config = config;
      log.push(`init:${String(config.theme)}`);
    },
    mermaidAPI: {
      getConfig: () => fake.config,
      getDiagramFromText: (text) => {
        log.push(`parse:${text}`);
        return Promise.resolve({ db });
      },
    },
    async render(id, text) {
      log.push(`start:${text}`);
      await new Promise((resolve) => setTimeout(resolve, 5));
      log.push(`end:${text}:${id.replace(/\d+$/, 'N')}`);
      return { svg: svgFor(text) };
    },
  };
  return fake;
}

function slots(sources: string[]) {
  const body = document.createElement('div');
  document.body.replaceChildren(body);
  const html = sources.map((s) => `<pre><code class="language-mermaid">${s}</code></pre>`).join('');
  return renderSnapshot(body, html, { t, english: (x) => x, origin: 'orvelle://localhost/' })
    .diagrams;
}

afterEach(() => setSnapshotDiagramLoader(null));

describe('renderSnapshotDiagram', () => {
  it('renders two diagrams one after the other and restores the configuration', async () => {
    const fake = fakeLibrary((text) => `<svg><text>${text}</text></svg>`);
    setSnapshotDiagramLoader(() => Promise.resolve(fake));
    const [first, second] = slots(['one', 'two']);
    const both = [
      renderSnapshotDiagram(first!, t, () => true),
      renderSnapshotDiagram(second!, t, () => true),
    ];
    expect(first!.button.disabled).toBe(true);
    expect(first!.status.textContent).toBe('ui.rendering_diagram');
    await Promise.all(both);
    expect(fake.log).toEqual([
      'init:default',
      'parse:one',
      'start:one',
      'end:one:snapshot-diagram-N',
      'init:forest',
      'init:default',
      'parse:two',
      'start:two',
      'end:two:snapshot-diagram-N',
      'init:forest',
    ]);
    const svg = first!.output.querySelector('svg')!;
    expect(svg.getAttribute('role')).toBe('img');
    expect(svg.getAttribute('aria-label')).toBe('snapshot.diagram');
    expect(first!.status.textContent).toBe('Rendered. Original source remains above.');
    expect(first!.button.textContent).toBe('ui.render_again');
    expect(first!.button.disabled).toBe(false);
    expect(first!.block.querySelector('[hidden]')).toBeNull();
  });

  it('refuses a diagram whose nodes carry images', async () => {
    const db = { getVertices: () => new Map([['A', { img: 'https://e.com/x.png' }]]) };
    const fake = fakeLibrary(() => '<svg></svg>', db);
    setSnapshotDiagramLoader(() => Promise.resolve(fake));
    const [slot] = slots(['graph TD; A']);
    await renderSnapshotDiagram(slot!, t, () => true);
    expect(slot!.status.textContent).toBe(
      'ui.diagram_could_not_be_rendered_original_source_remains_above{"value0":"error.snapshotImages"}',
    );
    expect(slot!.button.textContent).toBe('ui.retry_ba143d');
    expect(fake.log.some((line) => line.startsWith('start:'))).toBe(false);
    expect(fake.config.theme).toBe('forest');
  });

  it('drops the result of a render that is no longer current', async () => {
    const fake = fakeLibrary(() => '<svg><text>x</text></svg>');
    setSnapshotDiagramLoader(() => Promise.resolve(fake));
    const [slot] = slots(['one']);
    let current = true;
    const pending = renderSnapshotDiagram(slot!, t, () => current);
    current = false;
    await pending;
    expect(slot!.output.childElementCount).toBe(0);
    expect(slot!.status.textContent).toBe('ui.rendering_diagram');
  });

  it('reports output without an SVG element', async () => {
    setSnapshotDiagramLoader(() => Promise.resolve(fakeLibrary(() => '<p>no</p>')));
    const [slot] = slots(['one']);
    await renderSnapshotDiagram(slot!, t, () => true);
    expect(slot!.status.textContent).toContain('error.snapshotDiagram');
  });
});

describe('sanitizeDiagramSvg', () => {
  it('removes foreign content, links, styles and outside references', () => {
    const { element, removed } = sanitizeDiagramSvg(
      '<svg class="c" style="x"><style>*{}</style><foreignObject><p>x</p></foreignObject>' +
        '<a href="https://e.com"><text>t</text></a><rect fill="url(#g)" stroke="url(https://e.com/x)"/></svg>',
    );
    expect(removed).toBe(true);
    expect(element!.outerHTML).not.toMatch(/style|foreignObject|href|https|class/i);
    expect(element!.querySelector('rect')!.getAttribute('fill')).toBe('url(#g)');
    expect(element!.querySelector('rect')!.hasAttribute('stroke')).toBe(false);
  });

  it.each([
    [{ getData: () => ({ nodes: [{ id: 'a' }, { id: 'b', img: 'x.png' }] }) }, true],
    [{ getVertices: () => ({ a: { id: 'a' } }) }, false],
    [{}, false],
  ])('%o has images: %s', (db, expected) => {
    expect(diagramHasImages(db)).toBe(expected);
  });
});
