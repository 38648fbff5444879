import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/commands', () => ({
  copyPngToClipboard: vi.fn(() => Promise.resolve(null)),
  copyTextToClipboard: vi.fn(() => Promise.resolve(null)),
  writeBytesTo: vi.fn(() => Promise.resolve(null)),
}));
vi.mock('$lib/shell', () => ({ saveDialog: vi.fn() }));

import * as commands from '$lib/commands';
import * as shell from '$lib/shell';
import { copyDiagram, exportSize, saveDiagram, standaloneSvg } from './diagramExport';

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);
const png = () => Promise.resolve(PNG);
const svgText = '<svg xmlns="http://www.w3.org/2000/svg"><text>A</text></svg>';

function shownSvg(): SVGSVGElement {
  const holder = document.createElement('div');
  holder.innerHTML =
    '<svg><image href="https://e.com/a.png"></image><image href="local.png"></image><text>A</text></svg>';
  document.body.append(holder);
  return holder.querySelector('svg')!;
}

beforeEach(() => vi.clearAllMocks());

describe('saveDiagram', () => {
  it.each([
    ['/tmp/chart.SVG', 'svg'],
    ['/tmp/chart.svg', 'svg'],
    ['/tmp/chart.jpg', 'png'],
    ['/tmp/chart', 'png'],
  ])('%s receives %s', async (path, kind) => {
    vi.mocked(shell.saveDialog).mockResolvedValue(path);
    expect(await saveDiagram(shownSvg(), svgText, png)).toBe('Saved');
    const [destination, data] = vi.mocked(commands.writeBytesTo).mock.calls[0]!;
    expect(destination).toBe(path);
    if (kind === 'svg') expect(new TextDecoder().decode(data as Uint8Array)).toBe(svgText);
    else expect(data).toEqual(PNG);
  });

  it('offers diagram.png with both formats and does nothing when cancelled', async () => {
    vi.mocked(shell.saveDialog).mockResolvedValue(null);
    expect(await saveDiagram(shownSvg(), svgText, png)).toBeNull();
    expect(shell.saveDialog).toHaveBeenCalledWith({
      defaultPath: 'diagram.png',
      filters: [
        { name: 'PNG Image', extensions: ['png'] },
        { name: 'SVG Image', extensions: ['svg'] },
      ],
    });
    expect(commands.writeBytesTo).not.toHaveBeenCalled();
  });

  it('words a blocked PNG and other failures', async () => {
    vi.mocked(shell.saveDialog).mockResolvedValue('/tmp/a.png');
    const blocked = () => Promise.reject(new DOMException('tainted', 'SecurityError'));
    expect(await saveDiagram(shownSvg(), svgText, blocked)).toBe(
      'PNG blocked by browser security — try SVG format',
    );
    const broken = () => Promise.reject(new Error('toBlob failed'));
    expect(await saveDiagram(shownSvg(), svgText, broken)).toBe('Save failed: toBlob failed');
  });
});

describe('copyDiagram', () => {
  it('copies PNG bytes, or the SVG source when the PNG is blocked', async () => {
    expect(await copyDiagram(shownSvg(), svgText, png)).toBe('Copied');
    expect(commands.copyPngToClipboard).toHaveBeenCalledWith(PNG);
    const blocked = () => Promise.reject(new DOMException('tainted', 'SecurityError'));
    expect(await copyDiagram(shownSvg(), svgText, blocked)).toBe(
      'Copied SVG source (PNG blocked by browser security)',
    );
    expect(commands.copyTextToClipboard).toHaveBeenCalledWith(svgText);
  });
});

it.each([
  [0, 0, 800, 600],
  [0, 300, 800, 300],
  [40.4, 20.6, 100, 100],
  [321.5, 200.2, 322, 200],
])('a %s × %s diagram is drawn at %s × %s', (w, h, ew, eh) => {
  expect(exportSize(w, h)).toEqual({ width: ew, height: eh });
});

it('makes a standalone SVG without remote images', () => {
  const text = standaloneSvg(shownSvg());
  expect(text).toContain('xmlns="http://www.w3.org/2000/svg"');
  expect(text).toContain('xmlns:xlink="http://www.w3.org/1999/xlink"');
  expect(text).not.toContain('https://e.com');
  expect(text).toContain('local.png');
});
