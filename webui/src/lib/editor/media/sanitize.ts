// The sanitiser of snapshot HTML (HTML of untrusted origin shown read-only).
import DOMPurify from 'dompurify';

const FORBIDDEN = [
  'style',
  'iframe',
  'object',
  'embed',
  'form',
  'input',
  'button',
  'video',
  'audio',
  'source',
  'svg',
  'math',
  'link',
];

/** Snapshot HTML with scripts, frames, forms, media, SVG and MathML removed. */
export function sanitizeSnapshotHtml(html: string): string {
  return DOMPurify.sanitize(html, {
    USE_PROFILES: { html: true },
    ADD_URI_SAFE_ATTR: ['src'],
    FORBID_TAGS: FORBIDDEN,
  });
}
