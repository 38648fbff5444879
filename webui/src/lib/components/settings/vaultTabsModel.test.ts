import { describe, expect, it } from 'vitest';
import { backupDate, backupSize, maintenanceSize, RequestCounter } from './vaultTabsModel';

describe('size texts', () => {
  it.each([
    [0, '0 B', '0 B'],
    [1023, '1023 B', '1023 B'],
    [1024, '1.0 KB', '1.0 KB'],
    [2048, '2.0 KB', '2.0 KB'],
    [1024 * 1024 - 1, '1024.0 KB', '1024.0 KB'],
    [1536 * 1024, '1.5 MB', '1.5 MB'],
    [1024 ** 3, '1.00 GB', '1024.0 MB'],
    [5.5 * 1024 ** 3, '5.50 GB', '5632.0 MB'],
  ])('%d bytes', (bytes, maintenance, backup) => {
    expect(maintenanceSize(bytes)).toBe(maintenance);
    expect(backupSize(bytes)).toBe(backup);
  });
});

describe('backupDate', () => {
  it('shows a text that is no date unchanged', () => {
    expect(backupDate('not a date', 'en')).toBe('not a date');
  });
  it('formats a date in the given locale', () => {
    const text = backupDate('2026-03-04T05:06:07+00:00', 'en-GB');
    expect(text).toMatch(/2026/);
    expect(text).not.toBe('2026-03-04T05:06:07+00:00');
  });
});

describe('RequestCounter', () => {
  it('keeps only the latest request current', () => {
    const counter = new RequestCounter();
    const first = counter.next();
    expect(counter.isLatest(first)).toBe(true);
    const second = counter.next();
    expect(counter.isLatest(first)).toBe(false);
    counter.advance();
    expect(counter.isLatest(second)).toBe(false);
  });
});
