import { describe, expect, it } from 'vitest';
import {
  collectImageReferences,
  protectMedia,
  restoreMedia,
  scanNoteReferences,
} from './noteReferences';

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
    ['unused definition', 'text\n\n[r]: pics/r.png\n', []],
    [
      'only the first of two definitions, used through a shortcut',
      'see [R]\n\n[r]: first.pdf\n[r]: second.pdf\n',
      [{ href: 'first.pdf', html: false, pdf: false }],
    ],
    ['a label followed by ( is no use', '[r](\n\n[r]: a.pdf\n', []],
    ['a label used only in math', '$[r]$\n\n[r]: a.pdf\n', []],
    [
      'legacy destinations with spaces',
      '# Head [h](my pic.png)\n\nsee ![x](old files/a b.jpg "t")\n',
      [
        { href: 'my pic.png', html: false, pdf: false },
        { href: 'old files/a b.jpg', html: false, pdf: false },
      ],
    ],
    ['a legacy link in a code span', 'a `[x](my file.png)` b\n', []],
    [
      'percent-encoded and undecodable targets',
      '![a](a%20b.png) ![b](c%E0%A4%A.png)',
      [
        { href: 'a%20b.png', html: false, pdf: false },
        { href: 'c%E0%A4%A.png', html: false, pdf: false },
      ],
    ],
    ['an encoded note link is still a note', '[n](other%2Emd)', []],
    [
      'bare and entity html values',
      '<a href=doc.pdf>d</a> <img src="x&amp;y.png">',
      [
        { href: 'doc.pdf', html: true, pdf: false },
        { href: 'x&y.png', html: true, pdf: false },
      ],
    ],
    [
      'html inside script and pre',
      '<pre><img src="a.png"></pre>\n\n<script>"<a href=b.pdf>"</script>\n',
      [],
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

  // Each case: the text, then the targets in order; from/to must slice them out of the UTF-8 bytes.
  it.each([
    ['CRLF lines', '---\r\ntitle: x\r\n---\r\nline\r\n\r\n![a](img/a.png)\r\n', ['img/a.png']],
    ['a four-byte character first', '😀 [f](files/é.pdf) ![](b.png)\n', ['files/é.pdf', 'b.png']],
    ['after a byte-order mark', '\uFEFF---\ntitle: t\n---\n中文 ![](c.png)\n', ['c.png']],
    ['CRLF with a legacy link', 'a\r\n\r\n[x](my file.pdf)\r\n', ['my file.pdf']],
  ])('offsets: %s', (_name, text, targets) => {
    const bytes = new TextEncoder().encode(text);
    const found = scanNoteReferences(text);
    expect(found.map((ref) => new TextDecoder().decode(bytes.slice(ref.from, ref.to)))).toEqual(
      targets,
    );
  });
});

describe('collectImageReferences', () => {
  it('resolves the images against the note, once each, and skips other files', () => {
    const text =
      '![a](pics/a.png) ![again](./pics/a.png) ![b](../B.JPEG) [doc](d.pdf) ![s](s.svg) <img src="w.webp">';
    expect(collectImageReferences(text, '/v/notes/N.md', '/v')).toEqual([
      { path: '/v/notes/pics/a.png', name: 'a.png' },
      { path: '/v/B.JPEG', name: 'B.JPEG' },
      { path: '/v/notes/w.webp', name: 'w.webp' },
    ]);
  });
});

describe('protectMedia and restoreMedia', () => {
  const text = [
    'Intro ![a](a.png) and [link](l.md).',
    '',
    '$![not](math.png)$ and `![code](c.png)`',
    '',
    '[r]: pics/r.png',
    '',
    '<div class="note pdf-embed" data-pdf-src="d.pdf"><div>inner</div></div>',
    '',
    '<!-- <img src="hidden.png"> --> <img src="shown.png">',
    '',
    '![legacy](my pic.png) [![inner](i.png)](big.png)',
  ].join('\n');

  it('swaps each media range for a numbered placeholder and puts them back', () => {
    const { text: out, media } = protectMedia(text, 'ID');
    expect([...media.values()]).toEqual([
      '![a](a.png)',
      '[r]: pics/r.png',
      '<div class="note pdf-embed" data-pdf-src="d.pdf"><div>inner</div></div>',
      '<img src="shown.png">',
      '![legacy](my pic.png)',
      '![inner](i.png)',
    ]);
    expect([...media.keys()][0]).toBe('__MEDIA_ID_0__');
    expect(out).toContain('$![not](math.png)$');
    expect(out).toContain('`![code](c.png)`');
    expect(out).toContain('<!-- <img src="hidden.png"> -->');
    expect(restoreMedia(out, media)).toBe(text);
  });

  it('uses a fresh 32-digit id by default', () => {
    const { media } = protectMedia('![a](a.png)');
    expect([...media.keys()][0]).toMatch(/^__MEDIA_[0-9a-f]{32}_0__$/);
  });

  it.each([
    ['lost', (t: string) => t.replace('__MEDIA_ID_1__', '')],
    ['duplicated', (t: string) => `${t} __MEDIA_ID_0__`],
  ])('gives null when a placeholder was %s', (_name, edit) => {
    const { text: out, media } = protectMedia('![a](a.png)\n\n![b](b.png)\n', 'ID');
    expect(restoreMedia(edit(out), media)).toBeNull();
    // The answer's own text may change around the placeholders; a record map works too.
    expect(restoreMedia(`Now: ${out}`, Object.fromEntries(media))).toBe(
      'Now: ![a](a.png)\n\n![b](b.png)\n',
    );
  });
  it.each([
    ['a titled image', 'See ![cat](img/cat.png "Cat") here', 'See P0 here'],
    ['nested brackets in alt', '![a [b] c](x.png)', 'P0'],
    ['a parenthesis in the address', '![a](x_(1).png) end', 'P0 end'],
    ['a reference image', '![logo][brand]\n\n[brand]: ./logo.png', 'P0\n\nP1'],
    ['fenced code', '```\n![x](y.png)\n```\n![z](w.png)', '```\n![x](y.png)\n```\nP0'],
    ['a math block', '$$\n![a](b)\n$$', '$$\n![a](b)\n$$'],
    ['a pre element', '<pre><img src="a.png"></pre>', '<pre><img src="a.png"></pre>'],
    ['an escaped bang-bracket', '\\![a](b.png)', '\\![a](b.png)'],
    ['markup holding $&', '![x]($&.png)', 'P0'],
  ])('%s', (_name, input, expected) => {
    const { text: out, media } = protectMedia(input, 'ID');
    expect(out).toBe(expected.replace(/P(\d)/g, '__MEDIA_ID_$1__'));
    expect(restoreMedia(out, media)).toBe(input);
  });
});
