import { describe, expect, it } from 'vitest';
import type { VaultConfig } from '$lib/records';
import { isInside, linkVaultRoot, routeLink } from './linkRouting';

describe('link routing', () => {
  it.each([
    ['https://example.org/x', { kind: 'url', url: 'https://example.org/x' }],
    ['mailto:a@b.c', { kind: 'url', url: 'mailto:a@b.c' }],
    ['#heading', { kind: 'none' }],
    ['other.md', { kind: 'note', path: '/v/nb/other.md' }],
    ['../top%20note.md#part', { kind: 'note', path: '/v/top note.md' }],
    ['img/pic.png?x=1', { kind: 'file', path: '/v/nb/img/pic.png' }],
    // Absolute paths stay as they are; only ones inside the vault lead anywhere.
    ['/v/root.md', { kind: 'note', path: '/v/root.md' }],
    ['/v/nb/files/a%20b.pdf', { kind: 'file', path: '/v/nb/files/a b.pdf' }],
    ['/root.md', { kind: 'none' }],
    // Attachments live in the vault's hidden folder, whatever notebook links them.
    [
      '.orvelle/attachments/1f2e_minutes.txt',
      { kind: 'file', path: '/v/.orvelle/attachments/1f2e_minutes.txt' },
    ],
    [
      '.orvelle/attachments/1f2e_plan.md',
      { kind: 'note', path: '/v/.orvelle/attachments/1f2e_plan.md' },
    ],
    ['.orvelle/other/x.txt', { kind: 'file', path: '/v/nb/.orvelle/other/x.txt' }],
    ['../../etc/passwd', { kind: 'none' }],
    ['bad%zz.md', { kind: 'note', path: '/v/nb/bad%zz.md' }],
  ])('%s', (href, route) => {
    expect(routeLink(href, '/v/nb/note.md', '/v')).toEqual(route);
  });

  it('resolves in the saved vault that holds a note of another vault', () => {
    const vaults = [{ path: '/w' }, { path: '/w/inner' }] as VaultConfig[];
    expect(linkVaultRoot('/w/inner/a.md', '/v', vaults)).toBe('/w/inner');
    expect(linkVaultRoot('/v/a.md', '/v', vaults)).toBe('/v');
    expect(linkVaultRoot(null, '/v', vaults)).toBe('/v');
    expect(linkVaultRoot('/elsewhere/a.md', '/v', vaults)).toBeNull();
  });

  it.each([
    ['/v/a.md', '/v', true],
    ['/vault/a.md', '/v', false],
    ['C:\\Notes\\a.md', 'c:/notes', true],
    ['/V/a.md', '/v', false],
  ])('%s inside %s is %s', (path, folder, inside) => {
    expect(isInside(path, folder)).toBe(inside);
  });
});
