import { describe, expect, it } from 'vitest';
import { scanNoteReferences } from './noteReferences';

const utf8 = (s: string) => new TextEncoder().encode(s).length;

describe('scanNoteReferences', () => {
  it.each([
    ['image', '![a](img/a.png)', [{ href: 'img/a.png', html: false, pdf: false }]],
    [
      'link in angle brackets',
      '[f](<my file.pdf>)',
      [{ href: 'my file.pdf', html: false, pdf: false }],
    ],
    [
      'escaped and entity target',
      '![x](a\\_b&amp;c.png)',
      [{ href: 'a_b&c.png', html: false, pdf: false }],
    ],
    [
      'html img and pdf embed',
      '<img src="p.png">\n\n<div class="pdf-embed" data-pdf-src=\'d.pdf\'></div>\n',
      [
        { href: 'p.png', html: true, pdf: false },
        { href: 'd.pdf', html: true, pdf: true },
      ],
    ],
    [
      'remote, absolute, schemes and notes are left out',
      '[a](https://x/a.png) [b](/abs.png) [c](tel:123) [d](other.md) [e](#top)',
      [],
    ],
    ['code and math are left out', '`![](a.png)`\n\n```\n![](b.png)\n```\n\n$![](c.png)$\n', []],
    ['html comments are left out', '<!-- <img src="a.png"> -->\n', []],
    [
      'reference definition',
      '![x][r]\n\n[r]: pics/r.png\n',
      [{ href: 'pics/r.png', html: false, pdf: false }],
    ],
  ])('%s', (_name, text, expected) => {
    const found = scanNoteReferences(text);
    expect(found.map(({ href, html, pdf }) => ({ href, html, pdf }))).toEqual(expected);
    for (const ref of found) {
      // The range is the target as written.
      const bytes = new TextEncoder().encode(text).slice(ref.from, ref.to);
      expect(new TextDecoder().decode(bytes)).not.toBe('');
    }
  });

  it('counts UTF-8 bytes of the whole text, frontmatter included', () => {
    const text = '---\ntitle: é\n---\nü ![](img/ö.png)\n';
    const [ref] = scanNoteReferences(text);
    const start = text.indexOf('img/');
    expect(ref).toEqual({
      from: utf8(text.slice(0, start)),
      to: utf8(text.slice(0, start + 'img/ö.png'.length)),
      href: 'img/ö.png',
      html: false,
      pdf: false,
    });
  });
});
