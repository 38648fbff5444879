// @vitest-environment jsdom
// The inert preview: what the allow-list and the rewrites keep, change and refuse.
import { beforeEach, describe, expect, it } from 'vitest';
import {
  filterStyle,
  imageSourceAccepted,
  renderSnapshot,
  type SnapshotEnv,
} from './snapshotRender';

const env: SnapshotEnv = {
  t: (key, values = {}) => `${key}${Object.keys(values).length ? JSON.stringify(values) : ''}`,
  english: (text) => `«${text}»`,
  origin: 'orvelle://localhost/index.html',
};

let body: HTMLElement;
beforeEach(() => {
  document.body.replaceChildren();
  body = document.createElement('div');
  document.body.append(body);
});

const render = (html: string) => {
  renderSnapshot(body, html, env);
  return body;
};

const disclosureTitle = 'ui.active_or_unsupported_embedded_content_was_blocked_view_suppli_a3ac67';

describe('active content', () => {
  it.each([
    ['<p>a</p><script>alert(1)</script>', 'script'],
    ['<p>a</p><iframe src="https://e.com"></iframe>', 'iframe'],
    ['<p>a</p><svg><circle r="1"></circle></svg>', 'svg'],
    ['<p>a</p><form><input name="x"></form>', 'input'],
  ])('%s loses the %s and offers the supplied HTML as text', (html, tag) => {
    const out = render(html);
    expect(out.querySelector(`${tag}:not(.snapshot-task input)`)).toBeNull();
    const details = out.querySelector('details')!;
    expect(details.hasAttribute('open')).toBe(false);
    expect(details.querySelector('summary')!.textContent).toBe(disclosureTitle);
    expect(details.querySelector('pre')!.textContent).toBe(html);
  });

  it('shows no disclosure for plain content', () => {
    expect(render('<p>plain <strong>text</strong></p>').querySelector('details')).toBeNull();
  });

  it('drops event handlers, unknown data and aria attributes', () => {
    const out = render('<p onclick="x()" data-evil="1" aria-label="a" data-type="t">p</p>');
    expect(out.querySelector('p')!.outerHTML).toBe('<p data-type="t">p</p>');
  });
});

describe('styles', () => {
  it.each([
    ['color: red; background-color: url(x)', 'color: red'],
    ['COLOR: blue; position: fixed; font-size: 2em', 'color: blue; font-size: 2em'],
    ['color: var (--x)', ''],
    ['background-color: expression(alert(1))', ''],
    ['color: \\72 ed', ''],
    ['font-weight: bold; color: @import', 'font-weight: bold'],
  ])('%j keeps %j', (style, kept) => {
    expect(filterStyle(style)).toBe(kept);
  });

  it('keeps the colour of a span whose background loads a URL', () => {
    const span = render('<span style="color:red;background-color:url(x)">c</span>').querySelector(
      'span',
    )!;
    expect(span.getAttribute('style')).toBe('color: red');
  });
});

describe('links', () => {
  it('keeps the text of a web link, drops its target and explains why', () => {
    const a = render('<p><a href="https://example.com/x" title="Site">web</a></p>').querySelector(
      'a',
    )!;
    expect(a.hasAttribute('href')).toBe(false);
    expect(a.textContent).toBe('web');
    expect(a.getAttribute('aria-disabled')).toBe('true');
    expect(a.title).toBe('snapshot.link{"title":"Site — ","url":"https://example.com/x"}');
  });

  it('removes a script address before it can become a tooltip', () => {
    const a = render('<a href="javascript:alert(1)">x</a>').querySelector('a')!;
    expect(a.hasAttribute('href')).toBe(false);
    expect(a.title).toBe('');
  });

  it('marks a wiki link inactive with its title', () => {
    const span = render(
      '<span data-wiki-link="" data-path="B.md" data-title="Other" class="wiki-link">see</span>',
    ).querySelector('span')!;
    expect(span.className).toBe('snapshot-wiki-link');
    expect(span.title).toBe('snapshot.wiki{"title":"Other"}');
    expect(span.getAttribute('aria-disabled')).toBe('true');
  });
});

describe('images', () => {
  const png = 'data:image/png;base64,iVBORw0KGgo=';
  it.each([
    ['asset://localhost/%2Fv%2Fa.png', true],
    ['ASSET://localhost/a.png', true],
    [png, true],
    ['data:image/png;base64,iVBORw0KGgo', false],
    ['data:image/svg+xml;base64,PHN2Zz4=', false],
    ['data:text/html;base64,PHA+', false],
    ['https://example.com/a.png', false],
    ['imgproxy://localhost/https%3A%2F%2Fexample.com%2Fa.png', false],
    ['http://imgproxy.localhost/x', false],
    ['http://asset.localhost/a.png', true],
    ['http://asset.localhost:8080/a.png', false],
    ['http://user@asset.localhost/a.png', false],
    ['http://asset.localhost.evil.com/a.png', false],
    ['asset://localhost/a b.png', false],
    ['blob:orvelle://localhost/0f8fad5b-d9cb-469f-a165-70867728950e', true],
    ['blob:https://example.com/0f8fad5b-d9cb-469f-a165-70867728950e', false],
  ])('%s accepted: %s', (src, accepted) => {
    expect(imageSourceAccepted(src, 'orvelle://localhost/index.html')).toBe(accepted);
  });

  it('replaces a web image with the blocked message and keeps a local one lazy', () => {
    const out = render(
      `<p><img src="https://example.com/a.png" alt="Remote"><img src="${png}" alt="Dot"></p>`,
    );
    const messages = [...out.querySelectorAll('.snapshot-message')].map((m) => m.textContent);
    expect(messages).toEqual(['snapshot.imageBlocked{"alt":"Remote"}']);
    const img = out.querySelector('img')!;
    expect(img.getAttribute('src')).toBe(png);
    expect([img.getAttribute('loading'), img.getAttribute('decoding')]).toEqual(['lazy', 'async']);
  });

  it('replaces an image that fails to load', () => {
    const out = render('<img src="asset://localhost/missing.png">');
    out.querySelector('img')!.dispatchEvent(new Event('error'));
    expect(out.querySelector('img')).toBeNull();
    expect(out.textContent).toBe('snapshot.imageFailed{"source":"asset://localhost/missing.png"}');
  });
});

describe('tasks, tables, PDFs and page breaks', () => {
  it('gives task items disabled boxes that clicks do not change', () => {
    const out = render(
      '<ul data-type="taskList"><li data-type="taskItem" data-checked="true">done</li>' +
        '<li data-type="taskItem" data-checked="false">open</li></ul>',
    );
    const boxes = [...out.querySelectorAll<HTMLInputElement>('li.snapshot-task > input')];
    expect(boxes.map((b) => [b.checked, b.disabled, b.getAttribute('aria-label')])).toEqual([
      [true, true, 'snapshot.taskDone'],
      [false, true, 'snapshot.taskOpen'],
    ]);
    boxes[1]!.click();
    expect(boxes[1]!.checked).toBe(false);
    expect(out.querySelector('li > div')!.textContent).toBe('done');
  });

  it('wraps a table in a focusable named region', () => {
    const region = render('<table><tr><td>1</td></tr></table>').querySelector('.snapshot-table')!;
    expect(region.getAttribute('role')).toBe('region');
    expect(region.getAttribute('tabindex')).toBe('0');
    expect(region.getAttribute('aria-label')).toBe('snapshot.table');
    expect(region.firstElementChild!.tagName).toBe('TABLE');
  });

  it('explains a PDF embed and keeps its link inert', () => {
    const out = render(
      '<div data-pdf-src="a.pdf" data-pdf-name="Report"><a href="a.pdf">📄 Report</a></div>',
    );
    expect(out.querySelector('.snapshot-message')!.textContent).toBe(
      'snapshot.pdf{"name":"Report","source":"a.pdf"}',
    );
    expect(out.querySelector('iframe, a[href]')).toBeNull();
  });

  it('keeps one language class on code and no other class', () => {
    const out = render('<pre class="x"><code class="hljs language-c++ other">x</code></pre>');
    expect(out.querySelector('code')!.className).toBe('language-c++');
    expect(out.querySelector('pre')!.hasAttribute('class')).toBe(false);
  });
});

describe('secrets', () => {
  it('shows the title and the locked message and no pass-phrase field', () => {
    const payload = encodeURIComponent(JSON.stringify({ title: '  Bank  ', cipher: 'x' }));
    const out = render(`<div data-secret-block="${payload}"></div>`);
    const box = out.querySelector('.snapshot-secret')!;
    expect(box.querySelector('strong')!.textContent).toBe('Bank');
    expect(box.textContent).toContain('snapshot.secretLocked');
    expect(box.hasAttribute('data-secret-block')).toBe(false);
    expect(out.querySelector('input')).toBeNull();
  });

  it('shows the stored payload of a block that is not encoded JSON', () => {
    const out = render('<div data-secret-block="%E0%A4%A">held</div>');
    const box = out.querySelector('.snapshot-secret')!;
    expect(box.querySelector('strong')!.textContent).toBe('Encrypted secret');
    expect(box.textContent).toContain(
      'ui.the_stored_secret_payload_is_malformed_it_cannot_be_previewed',
    );
    expect(box.querySelector('details pre')!.textContent).toBe('%E0%A4%A');
    expect(box.textContent).not.toContain('held');
  });
});

describe('callouts', () => {
  it('renders a folded foldable callout closed, with its kind beside a custom title', () => {
    const out = render(
      '<div data-callout="warning" data-callout-foldable="true" data-callout-folded="true" ' +
        'data-callout-title="Careful"><p>body</p></div>',
    );
    const box = out.querySelector<HTMLDetailsElement>('details.snapshot-callout')!;
    expect(box.open).toBe(false);
    expect(box.style.getPropertyValue('--snapshot-callout-color')).toBe('var(--callout-warning)');
    expect(box.querySelector('summary strong')!.textContent).toBe('Careful');
    expect(box.querySelector('summary small')!.textContent).toBe('«Warning»');
    expect(box.querySelector('summary svg')).not.toBeNull();
    expect(box.querySelector('.snapshot-callout-body p')!.textContent).toBe('body');
  });

  it('converts nested callouts, the inner one first', () => {
    const out = render(
      '<div data-callout="note"><p>outer</p><div data-callout="zebra"><p>inner</p></div></div>',
    );
    const boxes = out.querySelectorAll('div.snapshot-callout');
    expect(boxes).toHaveLength(2);
    const inner = boxes[1] as HTMLElement;
    expect(inner.style.getPropertyValue('--snapshot-callout-color')).toBe('var(--callout-custom)');
    expect(inner.querySelector('strong')!.textContent).toBe('«Zebra»');
    expect(inner.querySelector('small')).toBeNull();
    expect(out.querySelector('[data-callout]')).toBeNull();
  });
});

describe('math and diagrams', () => {
  it('renders formulas and shows the source of one that fails', () => {
    const out = render(
      '<p><span data-math-inline="a%5E2"></span></p><div data-math-block="%5Cfrac%7B"></div>',
    );
    expect(out.querySelector('.snapshot-math-inline .katex')).not.toBeNull();
    const failed = out.querySelector('.snapshot-math-block')!;
    expect(failed.querySelector('code')!.textContent).toBe('\\frac{');
    expect(failed.textContent).toContain('ui.math_could_not_be_rendered');
    expect(out.querySelector('[data-math-inline],[data-math-block]')).toBeNull();
  });

  it('adds a render button after a diagram block and draws nothing yet', () => {
    const out = render('<pre><code class="language-mermaid">graph TD; A--&gt;B</code></pre>');
    const block = out.querySelector('pre + .snapshot-diagram')!;
    expect(block.querySelector('button')!.textContent).toBe('ui.render_diagram');
    expect(block.querySelector('[role="status"]')!.textContent).toBe('');
    expect(block.querySelector('svg')).toBeNull();
  });
});

describe('empty and failing input', () => {
  it.each(['', '  \n '])('%j shows the empty message', (html) => {
    expect(render(html).textContent).toBe('snapshot.empty');
  });

  it('shows the supplied HTML as text when a rewrite throws', () => {
    const broken: SnapshotEnv = {
      ...env,
      t: (key) => {
        if (key === 'snapshot.table') throw new Error('boom');
        return key;
      },
    };
    renderSnapshot(body, '<table><tr><td>x</td></tr></table>', broken);
    expect(body.querySelector('.snapshot-message')!.textContent).toBe(
      'Snapshot could not be rendered: boom Showing supplied HTML as text.',
    );
    expect(body.querySelector('pre')!.textContent).toBe('<table><tr><td>x</td></tr></table>');
    expect(body.querySelector('table')).toBeNull();
  });
});
