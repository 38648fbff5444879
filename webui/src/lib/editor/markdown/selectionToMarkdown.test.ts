import { expect, test } from 'vitest';
import { selectionToMarkdown } from './selectionToMarkdown';

test.each([
  ['<ol><li><p>one</p></li><li><p>two</p></li></ol>', '1. one\n2. two\n'],
  [
    '<ul data-type="taskList"><li data-checked="true"><p>done</p></li><li data-checked="false"><p>open</p></li></ul>',
    '- [x] done\n- [ ] open\n',
  ],
  [
    '<h2>Title</h2><p>Some <strong>bold</strong> and <em>it</em></p>',
    '## Title\n\nSome **bold** and *it*\n',
  ],
  ['<pre><code class="language-js">a &lt; b</code></pre>', '```js\na < b\n```\n'],
  ['<blockquote><p>a<br>b</p></blockquote>', '> a\n> b\n'],
  ['<p><a href="docs/my%20file.md">link</a></p>', '[link](docs/my file.md)\n'],
  ['<p><img src="a.png" alt="x" data-size="small"></p>', '![x|size=small](a.png)\n'],
  ['<p>x <mark>hi</mark> <u>u</u> <code>c</code></p>', 'x ==hi== <u>u</u> `c`\n'],
  ['<p>a</p><hr><p>b</p>', 'a\n\n---\n\nb\n'],
])('%s', (html, expected) => {
  expect(selectionToMarkdown(html)).toBe(expected);
});

test('tables and sections are kept whole', () => {
  const table = '<table><tbody><tr><td><p>a</p></td></tr></tbody></table>';
  expect(selectionToMarkdown(`<p>before</p>${table}`)).toBe(`before\n\n${table}\n`);
});
