// How version stamps and sizes read in the list and the review header.

/** A version's `timestamp` in the interface's locale, with milliseconds; unparsable texts as given. */
export function formatVersionStamp(timestamp: string, locale: string): string {
  const at = Date.parse(timestamp);
  if (!Number.isFinite(at)) return timestamp;
  try {
    return new Intl.DateTimeFormat(locale, {
      year: 'numeric',
      month: 'short',
      day: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
      fractionalSecondDigits: 3,
    }).format(new Date(at));
  } catch {
    return timestamp;
  }
}

/** Bytes below 1024, else kilobytes with one decimal. */
export function formatVersionSize(bytes: number): string {
  return bytes < 1024 ? `${bytes} B` : `${(bytes / 1024).toFixed(1)} KB`;
}
