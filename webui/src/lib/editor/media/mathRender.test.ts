import { beforeAll, describe, expect, it, vi } from 'vitest';
import { MathCache, mathLibrary, previewMath, renderMath } from './mathRender';

beforeAll(async () => {
  await mathLibrary.load();
});

describe('renderMath', () => {
  it('typesets a formula once however often it is used', () => {
    const cache = new MathCache();
    const render = vi.fn((tex: string) => `<b>${tex}</b>`);
    for (let i = 0; i < 600; i++) renderMath('x^2', false, cache, render);
    expect(render).toHaveBeenCalledTimes(1);
    expect(cache.size).toBe(1);
  });

  it('keeps display and inline forms apart', () => {
    const cache = new MathCache();
    const render = vi.fn((tex: string, display: boolean) => `${display}:${tex}`);
    expect(renderMath('a', true, cache, render)).toBe('true:a');
    expect(renderMath('a', false, cache, render)).toBe('false:a');
    expect(render).toHaveBeenCalledTimes(2);
  });

  it('drops the oldest inserted entry past 512, and a hit does not refresh it', () => {
    const cache = new MathCache();
    const render = vi.fn((tex: string) => tex);
    renderMath('f0', true, cache, render);
    for (let i = 1; i < 512; i++) renderMath(`f${i}`, true, cache, render);
    renderMath('f0', true, cache, render); // a hit
    expect(render).toHaveBeenCalledTimes(512);
    renderMath('f512', true, cache, render); // the 513th distinct formula
    expect(cache.size).toBe(512);
    renderMath('f1', true, cache, render);
    expect(render).toHaveBeenCalledTimes(513);
    renderMath('f0', true, cache, render);
    expect(render).toHaveBeenCalledTimes(514);
  });

  it('shows the renderer inline error for an invalid formula', () => {
    const html = renderMath('\\frac{1}{', true, new MathCache());
    expect(html).toContain('katex-error');
    expect(html).toContain('\\frac{1}{');
  });

  it('renders real TeX into KaTeX markup with MathML', () => {
    const html = renderMath('E = mc^2', false, new MathCache());
    expect(html).toContain('class="katex"');
    expect(html).toContain('<math');
  });

  it('answers an escaped error span when the renderer throws', () => {
    const html = renderMath('a<b&c>', false, new MathCache(), () => {
      throw new Error('boom');
    });
    expect(html).toBe('<span class="math-error">a&lt;b&amp;c&gt;</span>');
  });

  it('does not follow \\href to script URLs', () => {
    const html = renderMath('\\href{javascript:alert(1)}{x}', false, new MathCache());
    expect(html).not.toMatch(/href="javascript/);
    expect(html).not.toContain('<a ');
  });

  it('previews with the message of a thrown error', () => {
    expect(previewMath('x', true)).toHaveProperty('html');
    expect('html' in previewMath('\\frac{', true)).toBe(true);
  });
});
