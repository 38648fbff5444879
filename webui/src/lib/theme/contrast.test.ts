import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { applyAccent } from './appearance';
import { contrastRatio, NAMED_PALETTES, onAccentColor, paletteProperties } from './palettes';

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
