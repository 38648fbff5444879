import { afterEach, describe, expect, test, vi } from 'vitest';
import { forceParsing, syntaxTree } from '@codemirror/language';
import { EditorView, runScopeHandlers } from '@codemirror/view';
import { SourceController, type PreviewOptions } from './controller';
import { acceptedUrl, livePreviewExtension } from './livePreview';

const hosts: (() => void)[] = [];
afterEach(() => {
  while (hosts.length) hosts.pop()!();
});

interface Shown {
  controller: SourceController;
  view: EditorView;
  changes: boolean[];
}

// A live-preview editor on `text` with the caret at `caret` (default: the text end).
function preview(
  text: string,
  caret = text.length,
  options: PreviewOptions = {},
  readOnly = false,
): Shown {
  const changes: boolean[] = [];
  const controller = new SourceController(
    (_c, byUser) => changes.push(byUser),
    livePreviewExtension,
  );
  controller.configure(readOnly, false);
  controller.setLivePreview(true, options);
  controller.load(text);
  const element = document.createElement('div');
  document.body.append(element);
  const detach = controller.attach(element);
  hosts.push(() => {
    detach();
    element.remove();
  });
  const view = controller.editorView!;
  // The parser works in time slices; a slow first run must not leave the tree half built.
  forceParsing(view, text.length, 10_000);
  controller.select(caret);
  return { controller, view, changes };
}

// What each line shows: its live-preview classes and its text, widgets drawn as symbols.
function lines(view: EditorView): string[] {
  const draw = (node: Node): string => {
    if (node.nodeType === Node.TEXT_NODE) return node.textContent ?? '';
    const el = node as HTMLElement;
    if (el.classList.contains('cm-widgetBuffer')) return '';
    if (el instanceof HTMLInputElement) return el.checked ? '☑' : '☐';
    if (el.classList.contains('lp-image'))
      return `<img ${el.querySelector('img')?.getAttribute('src')}>`;
    return [...el.childNodes].map(draw).join('');
  };
  return [...view.contentDOM.querySelectorAll('.cm-line')].map((line) => {
    const classes = [...line.classList].filter((c) => c.startsWith('lp-')).sort();
    return `${classes.join(' ')}|${draw(line)}`;
  });
}

const spanClass = (view: EditorView, cls: string) =>
  [...view.contentDOM.querySelectorAll(`.${cls}`)].map((el) => el.textContent);

describe('live preview', () => {
  // The caret sits on the last (empty) line, so every line above is rendered.
  test.each([
    ['# Title\n', ['lp-h1 lp-heading lp-rendered|Title']],
    ['### Third ###\n', ['lp-h3 lp-heading lp-rendered|Third ']],
    ['Under\n===\n', ['lp-h1 lp-heading lp-rendered|Under', 'lp-h1 lp-heading lp-rendered|']],
    ['a **b** *c* ~~d~~ `e`\n', ['lp-rendered|a b c d e']],
    ['> quoted\n> more\n', ['lp-quote lp-rendered|quoted', 'lp-quote lp-rendered|more']],
    ['text\n\n***\n', ['lp-rendered|text', 'lp-rendered|', 'lp-rendered lp-rule|']],
    ['- [ ] open\n- [x] done\n', ['lp-rendered|☐ open', 'lp-rendered|☑ done']],
    ['- plain item\n* star\n', ['lp-rendered|• plain item', 'lp-rendered|• star']],
    ['1. numbered\n', ['lp-rendered|1. numbered']],
    [
      '```js\nlet a = 1;\n```\n',
      [
        'lp-code-block lp-rendered|',
        'lp-code-block lp-rendered|let a = 1;',
        'lp-code-block lp-rendered|',
      ],
    ],
    ['[text](https://example.com)\n', ['lp-rendered|text']],
    ['[note](<My Note.md>)\n', ['lp-rendered|note']],
    // Refused schemes and links without text keep their Markdown.
    ['[run](javascript:alert(1))\n', ['lp-rendered|[run](javascript:alert(1))']],
    ['[](https://example.com)\n', ['lp-rendered|[](https://example.com)']],
    // Tables, HTML, definitions and math are left alone.
    [
      '| **a** | b |\n| - | - |\n| c | d |\n',
      ['lp-rendered|| **a** | b |', 'lp-rendered|| - | - |', 'lp-rendered|| c | d |'],
    ],
    [
      '<div>\n**kept**\n</div>\n',
      ['lp-rendered|<div>', 'lp-rendered|**kept**', 'lp-rendered|</div>'],
    ],
    ['[ref]: https://example.com\n', ['lp-rendered|[ref]: https://example.com']],
    ['$$\n**x**\n$$\n', ['lp-rendered|$$', 'lp-rendered|**x**', 'lp-rendered|$$']],
    ['see $a *b* c$ here\n', ['lp-rendered|see $a *b* c$ here']],
  ])('%j', (text, expected) => {
    const { view } = preview(text);
    expect(lines(view).slice(0, -1)).toEqual(expected);
  });

  test('the caret line shows its marks, other lines do not', () => {
    const text = '# Title\n\nbody **bold**\n';
    const { view, controller } = preview(text, 3);
    expect(lines(view).slice(0, 3)).toEqual([
      'lp-h1 lp-heading|# Title',
      'lp-rendered|',
      'lp-rendered|body bold',
    ]);
    controller.select(text.indexOf('bold'));
    expect(lines(view).slice(0, 3)).toEqual([
      'lp-h1 lp-heading lp-rendered|Title',
      'lp-rendered|',
      '|body **bold**',
    ]);
  });

  test('a selection over several lines keeps all of them active', () => {
    const text = '# A\n\n# B\n\n# C\n';
    const { view, controller } = preview(text);
    controller.select(0, text.indexOf('B'));
    expect(lines(view).slice(0, 5)).toEqual([
      'lp-h1 lp-heading|# A',
      '|',
      'lp-h1 lp-heading|# B',
      'lp-rendered|',
      'lp-h1 lp-heading lp-rendered|C',
    ]);
  });

  test('read-only renders the caret line too and disables the boxes', () => {
    const { view } = preview('- [ ] task\n', 3, {}, true);
    expect(lines(view)[0]).toBe('lp-rendered|☐ task');
    const box = view.contentDOM.querySelector<HTMLInputElement>('.lp-task-box')!;
    expect(box.disabled).toBe(true);
    expect(box.getAttribute('aria-label')).toBe('Toggle task');
  });

  test('a checked task strikes its text through', () => {
    const { view } = preview('- [X] shipped it\n');
    expect(spanClass(view, 'lp-task-done')).toEqual([' shipped it']);
  });

  test('emphasis keeps its class on the text', () => {
    const { view } = preview('**s** *e* ~~k~~ `c`\n');
    expect([
      spanClass(view, 'lp-strong'),
      spanClass(view, 'lp-emphasis'),
      spanClass(view, 'lp-strike'),
      spanClass(view, 'lp-inline-code'),
    ]).toEqual([['s'], ['e'], ['k'], ['c']]);
  });

  test('a link carries its address as preview address and tooltip', () => {
    const { view } = preview('[site](<https://a.example/x\\_y>)\n');
    const link = view.contentDOM.querySelector('.lp-link')!;
    expect([link.getAttribute('data-href'), link.getAttribute('title')]).toEqual([
      'https://a.example/x_y',
      'https://a.example/x_y',
    ]);
  });

  test('images are drawn from the resolved address; unresolved ones stay text', () => {
    const resolveImage = (src: string) => (src.startsWith('missing') ? null : `asset://v/${src}`);
    const { view } = preview('![cat](cat.png)\n\n![gone](missing.png)\n', undefined, {
      resolveImage,
    });
    expect(lines(view).slice(0, 3)).toEqual([
      'lp-rendered|<img asset://v/cat.png>',
      'lp-rendered|',
      'lp-rendered|![gone](missing.png)',
    ]);
    const img = view.contentDOM.querySelector('.lp-image img') as HTMLImageElement;
    expect([img.loading, img.decoding, img.referrerPolicy, img.crossOrigin, img.alt]).toEqual([
      'lazy',
      'async',
      'no-referrer',
      'anonymous',
      'cat',
    ]);
    expect(view.contentDOM.querySelector('.lp-image')!.getAttribute('aria-label')).toBe(
      'Edit image source',
    );
  });

  test('clicking an image selects its Markdown', () => {
    const text = 'intro\n\n![cat](cat.png)\n';
    const { view } = preview(text, 0);
    view.contentDOM.querySelector<HTMLButtonElement>('.lp-image')!.click();
    const { from, to } = view.state.selection.main;
    expect(view.state.sliceDoc(from, to)).toBe('![cat](cat.png)');
  });

  test('a broken image shows a dashed stand-in with its alt text', () => {
    const { view } = preview('![harbour](h.png)\n');
    const img = view.contentDOM.querySelector('.lp-image img')!;
    img.dispatchEvent(new Event('error'));
    expect(view.contentDOM.querySelector('.lp-image-missing')?.textContent).toBe('harbour');
  });

  test('boxes, bullets and images are atomic for the caret', () => {
    const text = '- [ ] a\n- b\n![i](i.png)\n\n';
    const { view } = preview(text);
    const atoms: [number, number][] = [];
    for (const source of view.state.facet(EditorView.atomicRanges)) {
      source(view).between(0, text.length, (from, to) => void atoms.push([from, to]));
    }
    expect(atoms.map(([from, to]) => text.slice(from, to))).toEqual(['[ ]', '-', '![i](i.png)']);
  });

  test('a long paragraph is left as text', () => {
    const long = `**bold** ${'word '.repeat(6100)}\n`;
    const { view } = preview(long);
    expect(spanClass(view, 'lp-strong')).toEqual([]);
  });
});

describe('task boxes', () => {
  test.each([
    ['- [ ] open\n', '- [x] open\n'],
    ['- [x] done\n', '- [ ] done\n'],
    ['- [X] done\n', '- [ ] done\n'],
  ])('ticking %j gives %j as a user change', (text, after) => {
    const { view, controller, changes } = preview(text);
    const box = view.contentDOM.querySelector<HTMLInputElement>('.lp-task-box')!;
    box.checked = !box.checked;
    box.dispatchEvent(new Event('change'));
    expect(controller.text).toBe(after);
    expect(changes).toEqual([true]);
  });

  test('pressing a box does not move the caret', () => {
    const { view } = preview('- [ ] task\n');
    const box = view.contentDOM.querySelector('.lp-task-box')!;
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    box.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
  });

  test('read-only resets the box and leaves the text', () => {
    const { view, controller, changes } = preview('- [ ] task\n', 0, {}, true);
    const box = view.contentDOM.querySelector<HTMLInputElement>('.lp-task-box')!;
    box.checked = true;
    box.dispatchEvent(new Event('change'));
    expect([box.checked, controller.text, changes]).toEqual([false, '- [ ] task\n', []]);
  });

  test('a box whose marker changed under it snaps back to the text', () => {
    const { view, controller } = preview('- [ ] task\n');
    const box = view.contentDOM.querySelector<HTMLInputElement>('.lp-task-box')!;
    // An edit the plugin has not redrawn for yet: the marker is gone.
    view.dispatch({ changes: { from: 2, to: 5, insert: 'x x' } });
    box.checked = true;
    box.dispatchEvent(new Event('change'));
    expect(box.checked).toBe(false);
    expect(controller.text).toBe('- x x task\n');
  });
});

describe('following links', () => {
  const ctrlPress = (target: Element, ctrlKey: boolean) =>
    target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, ctrlKey }));

  // A plain click only places the caret; the window suite covers it (this DOM cannot select).
  test('Ctrl-click opens the link', () => {
    const openLink = vi.fn();
    const { view } = preview('[site](https://a.example)\n', undefined, { openLink });
    const link = view.contentDOM.querySelector('.lp-link')!;
    ctrlPress(link, true);
    expect(openLink).toHaveBeenCalledWith('https://a.example');
  });

  test.each([
    ['[site](https://a.example) x\n', 3, 'https://a.example'],
    ['[doc](<notes/My Doc.md>)\n', 2, 'notes/My Doc.md'],
    ['[run](javascript:alert(1))\n', 2, null],
    ['plain text\n', 2, null],
  ])('Ctrl+Enter in %j opens %j', (text, caret, expected) => {
    const openLink = vi.fn();
    const { view, controller } = preview(text, caret, { openLink });
    const key = new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true });
    const handled = runScopeHandlers(view, key, 'editor');
    if (expected === null) {
      expect(openLink).not.toHaveBeenCalled();
      // Not taken: Ctrl+Enter falls through to the standard key map, the link is not opened.
      expect(controller.text.startsWith(text.split('\n')[0]!)).toBe(true);
    } else {
      expect(handled).toBe(true);
      expect(openLink).toHaveBeenCalledWith(expected);
    }
  });
});

describe('accepted addresses', () => {
  test.each([
    ['https://a.example/x', 'https://a.example/x'],
    ['<a b.png>', 'a b.png'],
    ['img\\_1.png', 'img_1.png'],
    ['C:\\Users\\me\\a.png', 'C:\\Users\\me\\a.png'],
    ['mailto:me@a.example', 'mailto:me@a.example'],
    ['asset://localhost/%2Fa.png', 'asset://localhost/%2Fa.png'],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['data:text/html;base64,AAAA', null],
    ['data:image/svg+xml;base64,AAAA', null],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['a\u0007b.png', null],
    ['<>', null],
  ])('%j → %j', (raw, expected) => {
    expect(acceptedUrl(raw)).toBe(expected);
  });
});

describe('math in the source grammar', () => {
  const math = (text: string) => {
    const { view } = preview(text);
    const found: string[] = [];
    syntaxTree(view.state).iterate({
      enter: (node) => {
        if (node.name === 'InlineMath' || node.name === 'DisplayMath')
          found.push(view.state.sliceDoc(node.from, node.to));
      },
    });
    return found;
  };

  test.each([
    ['it costs $5 and $6 today', []],
    ['a single $x$ letter', ['$x$']],
    ['escaped \\$x$ not math', []],
    ['$ spaced$ no', []],
    ['$a$$b$', []],
    ['across $a\nb$ lines', []],
    ['$$\n\\sum\n$$\nafter', ['$$\n\\sum\n$$']],
    ['  $$  \nopen to the end', ['  $$  \nopen to the end']],
  ])('%j has math %j', (text, expected) => {
    expect(math(text)).toEqual(expected);
  });
});
