// Percent-encoding of attribute payloads (TeX, secret blocks), as the reader writes them.

/** Decodes a percent-encoded payload; `fallback` when the encoding is broken. */
export function decodePayload(value: string | null, fallback: 'raw' | 'empty'): string {
  if (value === null) return '';
  try {
    return decodeURIComponent(value);
  } catch {
    return fallback === 'raw' ? value : '';
  }
}
