import { describe, expect, test } from 'vitest';
import { ScrollMemory } from './scrollMemory';
import {
  countableSourceText,
  folderSegments,
  frontmatterBlock,
  isNewNote,
  normalizeTag,
  retitleSourceHeading,
  textStats,
} from './noteRules';

describe('pane rules', () => {
  test.each([
    ['Untitled', '', true],
    ['Untitled', '---\nid: x\n---\n\n  \n', true],
    ['Untitled', 'text', false],
    ['Plan', '', false],
  ])('isNewNote(%j, %j) is %s', (title, content, expected) => {
    expect(isNewNote(title, content)).toBe(expected);
  });

  test.each([
    ['# Old\n\ntext', 'Old', 'New', '# New\n\ntext'],
    ['\n# old\ntext', 'Old', 'New', '\n# New\ntext'],
    ['## Old\n', 'Old', 'New', null],
    ['text\n# Old', 'Old', 'New', null],
    ['# Old', 'Old', '  ', null],
  ])('retitle %j from %j to %j', (text, from, to, expected) => {
    expect(retitleSourceHeading(text, from, to)).toBe(expected);
  });

  test.each([
    [199, 0],
    [200, 1],
    [401, 3],
  ])('%i words read in %i minutes', (count, minutes) => {
    expect(textStats(Array(count).fill('word').join(' ')).minutes).toBe(minutes);
  });

  test('counts ignore Markdown marks, link targets and frontmatter', () => {
    const text = countableSourceText(
      '---\ntitle: x\n---\n# Head\n- [ ] task **bold**\n[link](http://a.b/c) ![img](x.png) [[Note|shown]]\n',
    );
    expect(textStats(text)).toEqual({ words: 5, characters: 21, minutes: 0 });
  });

  test('frontmatter block is taken from the very start only', () => {
    expect(frontmatterBlock('\uFEFF---\na: 1\n---\nbody')).toBe('---\na: 1\n---');
    expect(frontmatterBlock('body\n---\na: 1\n---')).toBeNull();
  });

  test('tags are trimmed and lower-cased', () => {
    expect(normalizeTag('  Work ')).toBe('work');
    expect(normalizeTag('   ')).toBeNull();
  });

  test('folder segments', () => {
    expect(folderSegments('/v', '/v/a/b/n.md')).toEqual(['a', 'b']);
    expect(folderSegments('/v', '/v/n.md')).toEqual([]);
  });

  test('the 201st note forgets the least recently used one', () => {
    const memory = new ScrollMemory();
    for (let i = 0; i < 201; i++) memory.set(`n${i}`, { rich: i });
    expect(memory.has('n0')).toBe(false);
    expect(memory.has('n1')).toBe(true);
    memory.get('n1');
    memory.set('n201', { rich: 1 });
    expect(memory.has('n1')).toBe(true);
    expect(memory.has('n2')).toBe(false);
  });
});
