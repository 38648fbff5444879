import { describe, expect, it } from 'vitest';
import {
  folderRequestOptions,
  isInsecureUrl,
  markedFolderRequests,
  summaryText,
  vaultIdentity,
} from './syncTabModel';

const english: Record<string, (v: Record<string, unknown>) => string> = {
  'sync.uploaded': (v) => `${String(v.count)} uploaded`,
  'sync.downloaded': (v) => `${String(v.count)} downloaded`,
  'sync.deleted': (v) => `${String(v.count)} deleted`,
  'sync.conflicts': (v) =>
    v.count === 1 ? '1 conflict copy' : `${String(v.count)} conflict copies`,
  'sync.summary': (v) => `Synced: ${String(v.summary)}.`,
  'sync.upToDate': () => 'Already up to date.',
  'sync.skipped': (v) => `Not synced (name not allowed): ${String(v.names)}`,
};
const t = (key: string, values: Record<string, unknown> = {}) =>
  (english[key] ?? (() => key))(values);

describe('sync tab model', () => {
  it.each([
    [
      { uploaded: 2, downloaded: 0, deleted_local: 1, deleted_remote: 1, conflicts: 1 },
      'Synced: 2 uploaded, 2 deleted, 1 conflict copy.',
    ],
    [{ conflicts: 1 }, 'Synced: 1 conflict copy.'],
    [{ uploaded: 0, downloaded: 0 }, 'Already up to date.'],
    [{ deleted_remote: 3 }, 'Synced: 3 deleted.'],
    [
      { uploaded: 1, skipped: ['a:b.md', 'c.md'] },
      'Synced: 1 uploaded. Not synced (name not allowed): a:b.md, c.md',
    ],
  ])('summarises %o', (summary, text) => {
    expect(summaryText(summary, t)).toBe(text);
  });

  it('offers the stored folder-request value among the usual ones', () => {
    expect(folderRequestOptions(4)).toEqual([1, 3, 4, 6, 12]);
    expect(folderRequestOptions(0)).toEqual([1, 3, 6, 12]);
    expect(folderRequestOptions(6)).toEqual([1, 3, 6, 12]);
    expect(markedFolderRequests(0)).toBe(6);
    expect(markedFolderRequests(4)).toBe(4);
  });

  it.each([
    ['http://cloud.example.com/dav', true],
    ['http://192.168.1.5/dav', true],
    ['https://cloud.example.com/dav', false],
    ['http://127.0.0.1:8080/dav', false],
    ['http://localhost/dav', false],
    ['http://[::1]/dav', false],
    ['not a url', false],
  ])('warns about %s: %s', (url, insecure) => {
    expect(isInsecureUrl(url)).toBe(insecure);
  });

  it('names the active vault by bookmark first', () => {
    expect(vaultIdentity('/v', 'b1')).toBe('bookmark:b1');
    expect(vaultIdentity('/v', null)).toBe('path:/v');
    expect(vaultIdentity(null, null)).toBeNull();
  });
});
