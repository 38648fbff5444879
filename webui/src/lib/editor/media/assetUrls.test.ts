import { describe, expect, it } from 'vitest';
import {
  assetUrlToPath,
  displayUrlForImage,
  displayUrlToReference,
  encodePathForMarkdown,
  isInsideFolder,
  isInVaultTrash,
  pdfPreviewUrl,
  relativePath,
  resolveNoteReference,
  resolveRelative,
  storedReferenceForImage,
  vaultRootOf,
  type NoteLocation,
} from './assetUrls';

const asset = (path: string) => `asset://localhost/${encodeURIComponent(path)}`;
const proxy = (url: string) => `imgproxy://localhost/${encodeURIComponent(url)}`;

const deep: NoteLocation = { notePath: '/home/u/Vault/a/b/Note.md', vaultRoot: '/home/u/Vault' };
const trashed: NoteLocation = {
  notePath: '/home/u/Vault/.orvelle/trash/old/Note.md',
  vaultRoot: '/home/u/Vault',
};
const outside: NoteLocation = { notePath: '/tmp/loose/Note.md', vaultRoot: null };
const windows: NoteLocation = { notePath: 'C:/Notes/A/Note.md', vaultRoot: 'C:/Notes/A' };

describe('displayUrlForImage', () => {
  it.each([
    [
      'attachment from two folders deep',
      '../.orvelle/attachments/a b.png',
      deep,
      asset('/home/u/Vault/.orvelle/attachments/a b.png'),
    ],
    [
      'encoded attachment',
      '.orvelle/attachments/a%20b.png',
      deep,
      asset('/home/u/Vault/.orvelle/attachments/a b.png'),
    ],
    [
      'next to the note',
      'img/photo%20%281%29.jpg',
      deep,
      asset('/home/u/Vault/a/b/img/photo (1).jpg'),
    ],
    [
      'raw spaces and parentheses',
      'img/photo (1).jpg',
      deep,
      asset('/home/u/Vault/a/b/img/photo (1).jpg'),
    ],
    [
      'dot segments are worked out',
      './img/../pics/./x.png',
      deep,
      asset('/home/u/Vault/a/b/pics/x.png'),
    ],
    ['parent folder', '../../shared/x.png', deep, asset('/home/u/Vault/shared/x.png')],
    ['never above the root', '../../../../../../x.png', deep, asset('/x.png')],
    ['absolute path', '/srv/pics/x.png', deep, asset('/srv/pics/x.png')],
    [
      'suffix kept as written',
      'img/x.png?v=2#frag',
      deep,
      `${asset('/home/u/Vault/a/b/img/x.png')}?v=2#frag`,
    ],
    ['bad escape kept raw', 'img/100%.png', deep, asset('/home/u/Vault/a/b/img/100%.png')],
    ['backslashes from Windows', 'img\\sub\\x.png', deep, asset('/home/u/Vault/a/b/img/sub/x.png')],
    ['drive path kept', 'C:\\Users\\me\\x.png', deep, asset('C:/Users/me/x.png')],
    ['slash before a drive dropped', '/D:/Pictures/a.png', deep, asset('D:/Pictures/a.png')],
    [
      'drive-letter vault from a synced note',
      '.orvelle/attachments/a.png',
      windows,
      asset('C:/Notes/A/.orvelle/attachments/a.png'),
    ],
    [
      'note in the trash, relative',
      'img/x.png',
      trashed,
      asset('/home/u/Vault/.orvelle/trash/old/img/x.png'),
    ],
    [
      'note in the trash, attachment',
      '../../attachments/x.png',
      trashed,
      asset('/home/u/Vault/.orvelle/attachments/x.png'),
    ],
    [
      'note in the trash, vault attachment',
      '.orvelle/attachments/x.png',
      trashed,
      asset('/home/u/Vault/.orvelle/attachments/x.png'),
    ],
    ['note outside every vault', 'pic.png', outside, asset('/tmp/loose/pic.png')],
    [
      'outside note keeps .orvelle relative',
      '.orvelle/attachments/x.png',
      outside,
      asset('/tmp/loose/.orvelle/attachments/x.png'),
    ],
    [
      'remote image through the proxy',
      'https://example.com/a.png?x=1&y=2',
      deep,
      proxy('https://example.com/a.png?x=1&y=2'),
    ],
    ['plain http too', 'http://example.com/a.png', deep, proxy('http://example.com/a.png')],
    ['data URL unchanged', 'data:image/png;base64,AAAA', deep, 'data:image/png;base64,AAAA'],
    ['blob URL unchanged', 'blob:orvelle://app/123', deep, 'blob:orvelle://app/123'],
    ['asset URL unchanged', asset('/x.png'), deep, asset('/x.png')],
    ['proxy URL unchanged', proxy('https://e.com/a.png'), deep, proxy('https://e.com/a.png')],
    ['empty stays empty', '', deep, ''],
  ])('%s', (_name, src, where, expected) => {
    expect(displayUrlForImage(src, where)).toBe(expected);
  });
});

describe('displayUrlToReference', () => {
  it.each([
    [
      'attachment written vault-relative',
      asset('/home/u/Vault/.orvelle/attachments/a b.png'),
      deep,
      '.orvelle/attachments/a%20b.png',
    ],
    [
      'next to the note written relative',
      asset('/home/u/Vault/a/b/img/photo (1).jpg'),
      deep,
      'img/photo%20%281%29.jpg',
    ],
    ['other folder of the vault', asset('/home/u/Vault/shared/x.png'), deep, '../../shared/x.png'],
    [
      'no note known: from the vault',
      asset('/home/u/Vault/a/x.png'),
      { notePath: null, vaultRoot: '/home/u/Vault' },
      'a/x.png',
    ],
    ['outside the vault: absolute', asset('/srv/pics/a b.png'), deep, '/srv/pics/a%20b.png'],
    ['no vault: absolute', asset('/tmp/loose/pic.png'), outside, '/tmp/loose/pic.png'],
    ['another drive', asset('D:/Pictures/a.png'), windows, 'D:/Pictures/a.png'],
    ['same drive, other case', asset('c:/notes/a/img/x.png'), windows, 'img/x.png'],
    ['query and fragment kept', `${asset('/home/u/Vault/a/b/x.png')}?v=2#f`, deep, 'x.png?v=2#f'],
    // Everything under .orvelle is written from the vault, the trash too.
    [
      'note in the trash',
      asset('/home/u/Vault/.orvelle/trash/old/img/x.png'),
      trashed,
      '.orvelle/trash/old/img/x.png',
    ],
    [
      'trashed note, attachment',
      asset('/home/u/Vault/.orvelle/attachments/x.png'),
      trashed,
      '.orvelle/attachments/x.png',
    ],
    [
      'remote image given back',
      proxy('https://example.com/a.png?x=1&y=2'),
      deep,
      'https://example.com/a.png?x=1&y=2',
    ],
    [
      'bad proxy encoding gives the URL',
      'imgproxy://localhost/%E0%A4%A',
      deep,
      'imgproxy://localhost/%E0%A4%A',
    ],
    ['blob gives nothing', 'blob:orvelle://app/1', deep, ''],
    ['other URL unchanged', 'https://example.com/a.png', deep, 'https://example.com/a.png'],
    [
      'Android asset form',
      `http://asset.localhost/${encodeURIComponent('/home/u/Vault/a/b/x.png')}`,
      deep,
      'x.png',
    ],
  ])('%s', (_name, url, where, expected) => {
    expect(displayUrlToReference(url, where)).toBe(expected);
  });

  it.each([
    ['../.orvelle/attachments/a b.png', deep, '.orvelle/attachments/a%20b.png'],
    ['img/photo (1).jpg', deep, 'img/photo%20%281%29.jpg'],
    ['img/photo%20%281%29.jpg', deep, 'img/photo%20%281%29.jpg'],
    ['https://example.com/a.png?x=1', deep, 'https://example.com/a.png?x=1'],
    ['D:/Pictures/a.png', windows, 'D:/Pictures/a.png'],
    ['C:\\Notes\\A\\img\\x.png', windows, 'img/x.png'],
    ['../../attachments/x.png', trashed, '.orvelle/attachments/x.png'],
  ])('%s shown and saved again gives %s', (stored, where, expected) => {
    expect(displayUrlToReference(displayUrlForImage(stored, where), where)).toBe(expected);
  });

  it('keeps pasted blob images for the save step', () => {
    expect(storedReferenceForImage('blob:orvelle://app/9', deep)).toBe('blob:orvelle://app/9');
    expect(storedReferenceForImage(asset('/home/u/Vault/a/b/x.png'), deep)).toBe('x.png');
  });
});

describe('path helpers', () => {
  it.each([
    ['C:/Notes/A', 'c:/notes/a/b.png', true],
    ['/home/u/Vault', '/home/u/Vault/a.png', true],
    ['/home/u/Vault/', '/home/u/Vault/a.png', true],
    ['/home/u/Vault', '/home/u/Vault', false],
    ['/home/u/Vault', '/home/u/Vault2/a.png', false],
    ['/home/u/Vault', '/home/u/vault/a.png', false],
    ['/home/u/Vault', '/home/u/Vault/../Other/a.png', false],
    ['//server/share', '//SERVER/share/x', true],
  ])('isInsideFolder(%s, %s) is %s', (folder, path, expected) => {
    expect(isInsideFolder(path, folder)).toBe(expected);
  });

  it.each([
    ['C:/v/notes', 'C:/v/img/a.png', '../img/a.png'],
    ['C:/v/notes', 'D:/a.png', 'D:/a.png'],
    ['c:/V/notes', 'C:/v/notes/a.png', 'a.png'],
    ['/a/b', '/a/b', '.'],
    ['/a/b', '/c/d.png', '../../c/d.png'],
    ['/a', 'C:/x.png', 'C:/x.png'],
  ])('relativePath(%s, %s) is %s', (from, to, expected) => {
    expect(relativePath(from, to)).toBe(expected);
  });

  it.each([
    ['/a/b/c.md', '../x.png', '/a/x.png'],
    ['C:/a/b.md', '../../../x.png', 'C:/x.png'],
    ['//srv/share/n.md', './x/./y.png', '//srv/share/x/y.png'],
    ['', 'a/../../b', '../b'],
    ['/a/b.md', '/abs/x.png', '/abs/x.png'],
  ])('resolveRelative(%s, %s) is %s', (base, rel, expected) => {
    expect(resolveRelative(base, rel)).toBe(expected);
  });

  it.each([
    ['C:/Pictures/a b.png', 'C:/Pictures/a%20b.png'],
    ["img/it's (1)!*.png", 'img/it%27s%20%281%29%21%2A.png'],
    ['/home/u/été/ü.png', '/home/u/%C3%A9t%C3%A9/%C3%BC.png'],
    ['a#b?c.png', 'a%23b%3Fc.png'],
  ])('encodePathForMarkdown(%s) is %s', (path, expected) => {
    expect(encodePathForMarkdown(path)).toBe(expected);
  });

  it.each([
    [asset('/home/u/a b.png'), '/home/u/a b.png'],
    [asset('//srv/share/a.png'), '//srv/share/a.png'],
    [asset('C:/x/y.png'), 'C:/x/y.png'],
    ['https://asset.localhost/%2Fsrv%2Fx.png', '/srv/x.png'],
    ['https://example.com/a.png', null],
    ['asset://[bad', null],
  ])('assetUrlToPath(%s) is %s', (url, expected) => {
    expect(assetUrlToPath(url)).toBe(expected);
  });

  it.each([
    ['/home/u/Vault/.orvelle/trash/n.md', true],
    ['/home/u/Vault/.orvelle/trash/sub/img.png', true],
    ['/home/u/Vault/.orvelle/attachments/x.png', false],
    ['/home/u/Vault/trash/n.md', false],
  ])('isInVaultTrash(%s) is %s', (path, expected) => {
    expect(isInVaultTrash(path, '/home/u/Vault')).toBe(expected);
  });

  it.each([
    ['', '/v', ['/v', '/w'], '/v'],
    ['/v/n.md', '/v', ['/v'], '/v'],
    ['/w/deep/n.md', '/v', ['/v', '/w', '/w/deep'], '/w/deep'],
    ['/x/n.md', '/v', ['/v', '/w'], null],
    ['/x/n.md', null, [], null],
  ])('vaultRootOf(%s) is %s', (note, active, all, expected) => {
    expect(vaultRootOf(note || null, active, all)).toBe(expected);
  });

  it('splits a reference at the first ? or #', () => {
    expect(resolveNoteReference('a%20b.pdf#page=2?x', '/v/n.md', '/v')).toEqual({
      path: '/v/a b.pdf',
      suffix: '#page=2?x',
    });
  });

  it('resolves PDF sources from the vault folder, or the note outside every vault', () => {
    expect(pdfPreviewUrl('docs/r.pdf#page=3', deep)).toBe(
      `${asset('/home/u/Vault/docs/r.pdf')}#page=3`,
    );
    expect(pdfPreviewUrl('r.pdf', outside)).toBe(asset('/tmp/loose/r.pdf'));
  });
});
