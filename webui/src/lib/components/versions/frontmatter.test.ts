// The metadata block of a stored note text and its body.
import { expect, it } from 'vitest';
import { splitFrontmatter } from './frontmatter';

it.each([
  ['---\nid: a\n---\nbody\n', '---\nid: a\n---\n', 'body\n'],
  ['\uFEFF---\r\nid: a\r\n---\r\nbody', '\uFEFF---\r\nid: a\r\n---\r\n', 'body'],
  ['---\n---\nbody', '---\n---\n', 'body'],
  ['---\nid: a\n---', '---\nid: a\n---', ''],
  ['---\nid: a\n----\nbody', '', '---\nid: a\n----\nbody'],
  ['---\nunclosed\n', '', '---\nunclosed\n'],
  ['text\n---\nmore\n---\n', '', 'text\n---\nmore\n---\n'],
  [' ---\nid: a\n---\n', '', ' ---\nid: a\n---\n'],
])('%j splits into %j and %j', (text, metadata, body) => {
  expect(splitFrontmatter(text)).toEqual({ metadata, body });
});
