import { beforeEach, expect, it } from 'vitest';
import { appConfig } from '$lib/stores';
import type { AppConfig } from '$lib/records';
import { linkAction, mediaRenderContext } from './paneMedia';

beforeEach(() => {
  appConfig.set({
    active_vault: '/v',
    vaults: [{ path: '/v' }, { path: '/w' }],
    pdf_preview: true,
    pdf_height: 480,
  } as unknown as AppConfig);
});

it.each([
  ['https://example.com/a b', { kind: 'url', url: 'https://example.com/a b' }],
  ['HTTP://EXAMPLE.COM', { kind: 'url', url: 'HTTP://EXAMPLE.COM' }],
  ['mailto:a@b.c', { kind: 'url', url: 'mailto:a@b.c' }],
  ['javascript:alert(1)', { kind: 'refused' }],
  ['  JavaScript:alert(1)', { kind: 'refused' }],
  ['file:///etc/passwd', { kind: 'refused' }],
  ['data:text/html,<b>x</b>', { kind: 'refused' }],
  ['#heading', { kind: 'refused' }],
  ['', { kind: 'refused' }],
  ['Other%20note.md', { kind: 'note', path: '/v/notes/Other note.md' }],
  ['../files/report.PDF', { kind: 'file', path: '/v/files/report.PDF' }],
  ['.orvelle/attachments/a.zip', { kind: 'file', path: '/v/.orvelle/attachments/a.zip' }],
  ['C:\\Users\\me\\a.txt', { kind: 'file', path: 'C:/Users/me/a.txt' }],
])('a link to %s', (target, expected) => {
  expect(linkAction(target, '/v/notes/Note.md')).toEqual(expected);
});

it('refuses file links without an open note', () => {
  expect(linkAction('a.pdf', null)).toEqual({ kind: 'refused' });
});

it('maps images and PDF frames of a note in the second vault from that vault', () => {
  const context = mediaRenderContext('/w/sub/N.md');
  expect(context.displayImageSrc?.('../.orvelle/attachments/x.png')).toBe(
    `asset://localhost/${encodeURIComponent('/w/.orvelle/attachments/x.png')}`,
  );
  expect(context.pdfPreviewSrc?.('docs/r.pdf')).toBe(
    `asset://localhost/${encodeURIComponent('/w/docs/r.pdf')}`,
  );
  expect(context.pdfHeight).toBe(480);
});

it('shows PDF blocks as links when the preview is off', () => {
  appConfig.update((c) => ({ ...c!, pdf_preview: false }));
  expect(mediaRenderContext('/v/N.md').pdfPreviewSrc).toBeNull();
});
