import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { applyAccent } from './appearance';
import {
  contrastRatio,
  mutedTextColor,
  NAMED_PALETTES,
  onAccentColor,
  paletteProperties,
} from './palettes';

// The default light and dark palettes live in the base style sheet.
function baseBlock(selector: string): Record<string, string> {
  const css = fs.readFileSync(path.resolve(import.meta.dirname, '../styles/base.css'), 'utf8');
  const start = css.indexOf(`${selector} {`);
  const body = css.slice(start, css.indexOf('}', start));
  return Object.fromEntries(
    [...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1]!, m[2]!.trim()]),
  );
}

const themes: Array<[string, Record<string, string>]> = [
  ['light', baseBlock(':root')],
  ['dark', baseBlock(':root.dark')],
  ...NAMED_PALETTES.map((p): [string, Record<string, string>] => [p.id, paletteProperties(p.id)!]),
];

describe('muted text', () => {
  // Dates, sizes and other meta text are drawn in the muted colour on the page, the sidebar and
  // card backgrounds; where a theme's own text reads lower, muted text reads at least as well.
  it.each(themes)('%s reads at 4.5:1 or better on its backgrounds', (_id, properties) => {
    const muted = properties['--text-tertiary']!;
    const text = properties['--text-primary']!;
    const low = ['--bg-primary', '--bg-secondary', '--bg-tertiary']
      .map((name) => {
        const bg = properties[name]!;
        const needed = Math.min(4.5, contrastRatio(text, bg));
        return { name, ratio: contrastRatio(muted, bg), needed };
      })
      .filter(({ ratio, needed }) => ratio < needed - 1e-9);
    expect(low).toEqual([]);
  });

  it('stays lighter than the text where the text has room to spare', () => {
    expect(mutedTextColor('#1a1a2e', ['#ffffff'])).not.toBe('#1a1a2e');
    expect(mutedTextColor('#657b83', ['#fdf6e3'])).toBe('#657b83');
  });
});

describe('labels on the accent', () => {
  it.each(themes)('%s reads at 4.5:1 or better', (_id, properties) => {
    const accent = properties['--accent']!;
    const label = properties['--on-accent'];
    expect(label, 'the theme names a label colour for the accent').toBeDefined();
    expect(contrastRatio(label!, accent)).toBeGreaterThanOrEqual(4.5);
  });

  it('keeps white wherever white already reads', () => {
    expect(onAccentColor('#5b6abf')).toBe('#ffffff');
    expect(onAccentColor('#0969da')).toBe('#ffffff');
    expect(onAccentColor('#89b4fa', '#1a1b26')).toBe('#1a1b26');
    expect(onAccentColor('#ffffff', '#ffffff')).toBe('#000000');
  });

  it.each([
    ['#89b4fa', true],
    ['#2a3b8f', false],
    ['#ffd700', false],
  ])('a custom accent %s gets a readable label', (color, dark) => {
    const root = document.createElement('div');
    applyAccent(color, dark, root);
    const label = root.style.getPropertyValue('--on-accent');
    expect(contrastRatio(label, color)).toBeGreaterThanOrEqual(4.5);
  });

  it('leaves the label to the theme for an accent that is no hex colour', () => {
    const root = document.createElement('div');
    applyAccent('#123456', false, root);
    applyAccent('rgb(18, 52, 86)', false, root);
    expect(root.style.getPropertyValue('--accent')).toBe('rgb(18, 52, 86)');
    expect(root.style.getPropertyValue('--on-accent')).toBe('');
  });
});
