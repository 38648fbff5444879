// @vitest-environment jsdom
import { expect, it } from 'vitest';
import { sanitizeSnapshotHtml } from './sanitize';
import { renderNoteHtml } from '../markdown/renderNoteHtml';

it.each([
  ['<p>a</p><iframe src="https://e.com"></iframe>', '<p>a</p>'],
  ['<form action="x"><input name="a"><button>Go</button></form><p>b</p>', 'Go<p>b</p>'],
  ['<p onclick="x()">c</p><script>alert(1)</script>', '<p>c</p>'],
  ['<svg><script>alert(1)</script></svg><p>d</p>', '<p>d</p>'],
  ['<math><mi>x</mi></math><style>p{}</style><link rel="stylesheet" href="x.css">', ''],
  [
    '<video src="a.mp4"></video><audio src="a.mp3"></audio><object data="x"></object><embed src="y">',
    '',
  ],
  ['<a href="javascript:alert(1)">e</a>', '<a>e</a>'],
])('%s', (html, expected) => {
  expect(sanitizeSnapshotHtml(html)).toBe(expected);
});

it('keeps vault and proxy image addresses', () => {
  const html =
    '<img src="asset://localhost/%2Fv%2Fa.png" alt="a"><img src="imgproxy://localhost/https%3A%2F%2Fe.com%2Fb.png">';
  expect(sanitizeSnapshotHtml(html)).toBe(html);
});

it('leaves neither an iframe nor a form in the snapshot HTML of a note', () => {
  const html = renderNoteHtml(
    'Text\n\n<iframe src="https://example.com"></iframe>\n\n<form><input></form>\n',
    {},
    { snapshotMode: true },
  );
  expect(html).toContain('Text');
  expect(html).not.toMatch(/<iframe|<form|<input/);
});
