import { describe, expect, it } from 'vitest';
import { placeholderId, replaceMedia, restoreMedia } from './mediaPlaceholders';

const ID = 'abc';
const p = (n: number) => `__MEDIA_${ID}_${n}__`;

describe('media placeholders', () => {
  it.each([
    ['an image', 'See ![cat](img/cat.png "Cat") here', `See ${p(0)} here`],
    ['a link-wrapped image keeps the link', '[![c](a.png)](https://x)', `[${p(0)}](https://x)`],
    ['nested brackets in alt', '![a [b] c](x.png)', p(0)],
    ['a parenthesis in the address', '![a](x_(1).png) end', `${p(0)} end`],
    ['a reference image', '![logo][brand]\n\n[brand]: ./logo.png', `${p(0)}\n\n${p(1)}`],
    ['html image', 'a <img src="x.png" alt="y"> b', `a ${p(0)} b`],
    [
      'a whole pdf embed',
      'x <div class="embed pdf-embed" data-pdf-src="a.pdf"><div>in</div></div> y',
      `x ${p(0)} y`,
    ],
    ['another div stays', '<div class="note">![i](a.png)</div>', `<div class="note">${p(0)}</div>`],
    ['code span', 'use `![x](y.png)` literally', 'use `![x](y.png)` literally'],
    ['fenced code', '```\n![x](y.png)\n```\n![z](w.png)', `\`\`\`\n![x](y.png)\n\`\`\`\n${p(0)}`],
    ['inline math', 'let $![a](b)$ be', 'let $![a](b)$ be'],
    ['math block', '$$\n![a](b)\n$$', '$$\n![a](b)\n$$'],
    ['comment', '<!-- ![a](b.png) -->', '<!-- ![a](b.png) -->'],
    ['pre element', '<pre><img src="a.png"></pre>', '<pre><img src="a.png"></pre>'],
    ['escaped bang-bracket', '\\![a](b.png)', '\\![a](b.png)'],
    ['no media', 'plain *text*', 'plain *text*'],
  ])('%s', (_name, text, expected) => {
    const { text: out, map } = replaceMedia(text, ID);
    expect(out).toBe(expected);
    expect(restoreMedia(out, map)).toBe(text);
  });

  it('refuses an answer that lost or repeated a placeholder and restores a faithful one', () => {
    const { text, map } = replaceMedia('A ![a](a.png) B ![b](b.png)', ID);
    expect(restoreMedia(`Better A ${p(0)} and B`, map)).toBeNull();
    expect(restoreMedia(`${text} ${p(1)}`, map)).toBeNull();
    expect(restoreMedia(`B ${p(1)}, then A ${p(0)}.`, map)).toBe(
      'B ![b](b.png), then A ![a](a.png).',
    );
    // Markup with "$&" is put back as written.
    const dollar = replaceMedia('![x]($&.png)', ID);
    expect(restoreMedia(dollar.text, dollar.map)).toBe('![x]($&.png)');
  });

  it('makes ids of 32 hexadecimal digits', () => {
    expect(placeholderId(() => '123e4567-e89b-42d3-a456-426614174000')).toBe(
      '123e4567e89b42d3a456426614174000',
    );
    expect(placeholderId()).toMatch(/^[0-9a-f]{32}$/);
  });
});

describe('the editor scanner', async () => {
  const { aiMediaScanner } = await import('./mediaScanner');
  it('protects and restores through a map', () => {
    const { text, media } = aiMediaScanner.protectMedia('Look ![a](a.png) here');
    expect(text).toMatch(/^Look __MEDIA_[0-9a-f]{32}_0__ here$/);
    expect(aiMediaScanner.restoreMedia(text.replace('Look', 'See'), media)).toBe(
      'See ![a](a.png) here',
    );
    expect(aiMediaScanner.restoreMedia('See', media)).toBeNull();
  });
});
