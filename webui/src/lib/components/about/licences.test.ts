import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { BUNDLED_FONTS, BUNDLED_LIBRARIES, fontOfPackage, libraryOfPackage } from './licences';

const root = path.resolve(import.meta.dirname, '../../../..');
const manifest = (dir: string) =>
  JSON.parse(readFileSync(path.join(dir, 'package.json'), 'utf8')) as {
    license?: string;
    dependencies?: Record<string, string>;
  };
// An SPDX expression may come wrapped in brackets.
const licenceOf = (pkg: string) =>
  manifest(path.join(root, 'node_modules', pkg)).license?.replace(/^\((.*)\)$/, '$1');

// Svelte's runtime is compiled into the page although it is a build dependency.
const shipped = [...Object.keys(manifest(root).dependencies ?? {}), 'svelte'];

describe('bundled licences', () => {
  it.each(shipped)('%s is listed under the licence it declares', (pkg) => {
    const font = fontOfPackage(pkg);
    const library = libraryOfPackage(pkg);
    const entry = font
      ? BUNDLED_FONTS.find((f) => f.name === font)
      : BUNDLED_LIBRARIES.find((l) => l.name === library);
    expect(entry, `${pkg} is not in the About list`).toBeDefined();
    expect(licenceOf(pkg)).toBe(entry?.licence);
  });

  it('lists every font folder the page serves', () => {
    const folders = readdirSync(path.join(root, 'static/fonts'));
    const listed = BUNDLED_FONTS.map((f) => f.name.toLowerCase().replace(/ /g, '-'));
    expect(listed.sort()).toEqual(folders.sort());
  });
});
