// What a click on a link inside the page does: web links go to the system, Markdown files
// open as notes, other files open in their application. The page itself never navigates.
import type { VaultConfig } from '$lib/records';

/** Where a link leads. */
export type LinkRoute =
  | { kind: 'url'; url: string }
  | { kind: 'none' }
  | { kind: 'note'; path: string }
  | { kind: 'file'; path: string };

const EXTERNAL = /^(https?:\/\/|mailto:|tel:|sms:)/i;

/** A path read with "/" and its "." and ".." segments resolved. */
export function normalizePath(path: string): string {
  const text = path.replace(/\\/g, '/');
  const absolute = text.startsWith('/');
  const parts: string[] = [];
  for (const segment of text.split('/')) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') parts.pop();
    else parts.push(segment);
  }
  return (absolute ? '/' : '') + parts.join('/');
}

/** Whether a path lies below a folder; drive letters and shares compare without case. */
export function isInside(path: string, folder: string): boolean {
  const base = normalizePath(folder).replace(/\/+$/, '');
  const target = normalizePath(path);
  const fold = /^[a-z]:/i.test(base) || folder.replace(/\\/g, '/').startsWith('//');
  return fold
    ? target.toLowerCase().startsWith(base.toLowerCase() + '/')
    : target.startsWith(base + '/');
}

/** The vault a link of the open note resolves in. */
export function linkVaultRoot(
  notePath: string | null,
  activeVault: string | null,
  vaults: readonly VaultConfig[],
): string | null {
  if (!notePath || (activeVault && isInside(notePath, activeVault))) return activeVault;
  let best: string | null = null;
  for (const vault of vaults) {
    if (isInside(notePath, vault.path) && (best === null || vault.path.length > best.length)) {
      best = vault.path;
    }
  }
  return best;
}

function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

const ABSOLUTE = /^(\/|[a-z]:[\\/])/i;
// Attachments are stored once per vault, so their links name the vault's hidden folder.
const ATTACHMENTS = /^\.orvelle[\\/]attachments[\\/]/;

/**
 * Routes a link's `href`. An absolute path stays as written, an attachment path resolves
 * against the vault folder and any other relative path against the open note's folder; the
 * result must lie inside the vault, or the link leads nowhere.
 */
export function routeLink(
  href: string,
  notePath: string | null,
  vaultRoot: string | null,
): LinkRoute {
  if (EXTERNAL.test(href)) return { kind: 'url', url: href };
  if (href.startsWith('#')) return { kind: 'none' };
  const bare = decode(href.replace(/[?#].*$/, ''));
  if (bare === '' || !vaultRoot) return { kind: 'none' };
  const folder = notePath
    ? normalizePath(notePath).replace(/\/[^/]*$/, '')
    : normalizePath(vaultRoot);
  const joined = ABSOLUTE.test(bare)
    ? bare
    : ATTACHMENTS.test(bare)
      ? `${normalizePath(vaultRoot)}/${bare}`
      : `${folder}/${bare}`;
  const path = normalizePath(joined);
  if (!isInside(path, vaultRoot)) return { kind: 'none' };
  return path.toLowerCase().endsWith('.md') ? { kind: 'note', path } : { kind: 'file', path };
}
