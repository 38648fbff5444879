// Stored image and attachment references and the addresses the web view loads them from: local
// files through the asset scheme, web images through the image proxy, and back again on save so
// a reference keeps the style it was written in (relative, vault-relative or absolute).
import { android } from '$lib/platform';

/** Where the open note lives. */
export interface NoteLocation {
  notePath: string | null;
  vaultRoot: string | null;
}

const TRASH = '.orvelle/trash';
const VAULT_ROOT_FILE = '.vault-root';

const PASSTHROUGH = [
  'data:',
  'asset:',
  'blob:',
  'imgproxy:',
  'http://imgproxy.localhost',
  'https://imgproxy.localhost',
  'http://asset.localhost',
  'https://asset.localhost',
];

const normalise = (path: string) => path.replace(/\\/g, '/');
const isDrive = (path: string) => /^[A-Za-z]:/.test(path);
const isNetwork = (path: string) => path.startsWith('//');
const isAbsolute = (path: string) => path.startsWith('/');

function rootPrefix(path: string): string {
  if (isDrive(path)) return path[2] === '/' ? path.slice(0, 3) : path.slice(0, 2);
  if (isNetwork(path)) return '//';
  if (isAbsolute(path)) return '/';
  return '';
}

/** The folder part of a file path (everything before its last `/`). */
export function folderOf(file: string): string {
  const path = normalise(file);
  const cut = path.lastIndexOf('/');
  if (cut < 0) return '';
  return cut === 0 ? '/' : path.slice(0, cut);
}

/** `rel` against the folder of `base`, with `.` and `..` segments worked out. */
export function resolveRelative(base: string, rel: string): string {
  const target = normalise(rel);
  const from = normalise(base);
  let joined = target;
  if (!isAbsolute(target) && !isDrive(target)) {
    const cut = from.lastIndexOf('/');
    if (cut >= 0) joined = `${from.slice(0, cut)}/${target}`;
  }
  const prefix = rootPrefix(joined);
  const out: string[] = [];
  for (const segment of joined.slice(prefix.length).split('/')) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') {
      if (out.length > 0 && out[out.length - 1] !== '..') out.pop();
      else if (!prefix) out.push('..');
      continue;
    }
    out.push(segment);
  }
  return prefix + out.join('/');
}

/** Whether `path` lies inside `folder` (drive and network paths compared without case). */
export function isInsideFolder(path: string, folder: string): boolean {
  const inner = resolveRelative('', path);
  const outer = resolveRelative('', folder).replace(/\/+$/, '');
  if (!outer) return false;
  const fold = isDrive(outer) || isNetwork(outer);
  const a = fold ? inner.toLowerCase() : inner;
  const b = fold ? outer.toLowerCase() : outer;
  return a.startsWith(`${b}/`);
}

/** Whether a path lies in the vault's trash folder. */
export function isInVaultTrash(path: string, vault: string): boolean {
  return isInsideFolder(path, `${normalise(vault).replace(/\/+$/, '')}/${TRASH}`);
}

/** The vault a note belongs to: the active one, else the longest vault that holds it. */
export function vaultRootOf(
  notePath: string | null,
  activeVault: string | null,
  allVaults: readonly string[],
): string | null {
  if (!notePath) return activeVault;
  if (activeVault && isInsideFolder(notePath, activeVault)) return activeVault;
  let best: string | null = null;
  for (const vault of allVaults) {
    if (isInsideFolder(notePath, vault) && (best === null || vault.length > best.length)) {
      best = vault;
    }
  }
  return best;
}

function rootKind(path: string): string {
  if (isDrive(path)) return path.slice(0, 2).toLowerCase();
  return isAbsolute(path) ? '/' : '';
}

/** The path of `to` seen from the folder `from`; `to` itself when their roots differ. */
export function relativePath(from: string, to: string): string {
  const a = resolveRelative('', from);
  const b = resolveRelative('', to);
  if (rootKind(a) !== rootKind(b)) return to;
  const fold = isDrive(a) || isDrive(b);
  const split = (p: string) => p.slice(rootPrefix(p).length).split('/').filter(Boolean);
  const fromParts = split(a);
  const toParts = split(b);
  let common = 0;
  while (
    common < fromParts.length &&
    common < toParts.length &&
    (fold
      ? fromParts[common]!.toLowerCase() === toParts[common]!.toLowerCase()
      : fromParts[common] === toParts[common])
  ) {
    common++;
  }
  const parts = [...fromParts.slice(common).map(() => '..'), ...toParts.slice(common)];
  return parts.length > 0 ? parts.join('/') : '.';
}

/** A path as Markdown stores it: every segment percent-encoded, a drive letter kept. */
export function encodePathForMarkdown(path: string): string {
  return normalise(path)
    .split('/')
    .map((segment, i) =>
      i === 0 && /^[A-Za-z]:$/.test(segment)
        ? segment
        : encodeURIComponent(segment).replace(
            /[!'()*]/g,
            (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`,
          ),
    )
    .join('/');
}

function decodeOrRaw(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** A decoded path to an absolute one: from the vault for `.orvelle/…`, else from the base. */
export function resolveReferencePath(
  decoded: string,
  base: string | null,
  vaultRoot: string | null,
): string {
  let path = normalise(decoded);
  if (/^\/[A-Za-z]:/.test(path)) path = path.slice(1);
  if (isAbsolute(path) || isDrive(path)) return path;
  if (vaultRoot) {
    const rootFile = `${normalise(vaultRoot).replace(/\/+$/, '')}/${VAULT_ROOT_FILE}`;
    const attachment = /^(?:\.\.?\/)*(\.orvelle\/attachments\/.*)$/.exec(path);
    if (attachment) return resolveRelative(rootFile, attachment[1]!);
    if (path.startsWith('.orvelle/')) return resolveRelative(rootFile, path);
    return resolveRelative(base ?? rootFile, path);
  }
  return base ? resolveRelative(base, path) : path;
}

/** A stored reference split into its resolved file and the `?`/`#` part as written. */
export function resolveNoteReference(
  reference: string,
  base: string | null,
  vaultRoot: string | null,
): { path: string; suffix: string } {
  const cut = reference.search(/[?#]/);
  const before = cut < 0 ? reference : reference.slice(0, cut);
  const suffix = cut < 0 ? '' : reference.slice(cut);
  return { path: resolveReferencePath(decodeOrRaw(before), base, vaultRoot), suffix };
}

/** The web view's address of a local file (`asset`) or a remote URL (`imgproxy`). */
export function convertFileSrc(path: string, scheme: 'asset' | 'imgproxy' = 'asset'): string {
  const encoded = encodeURIComponent(path);
  return android ? `http://${scheme}.localhost/${encoded}` : `${scheme}://localhost/${encoded}`;
}

const isAssetUrl = (url: string) =>
  url.startsWith('asset:') ||
  url.startsWith('http://asset.localhost') ||
  url.startsWith('https://asset.localhost');

/** Whether an image address goes through the image proxy. */
export const isProxyUrl = (url: string) =>
  url.startsWith('imgproxy:') ||
  url.startsWith('http://imgproxy.localhost') ||
  url.startsWith('https://imgproxy.localhost');

/** The file an asset address names, or null. */
export function assetUrlToPath(url: string): string | null {
  if (!isAssetUrl(url)) return null;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  let path = normalise(decodeOrRaw(parsed.pathname));
  if (path.startsWith('//')) path = path.slice(1);
  if (/^\/[A-Za-z]:/.test(path)) path = path.slice(1);
  return resolveRelative('', path);
}

/** The address the rich editor shows an image source at. */
export function displayUrlForImage(src: string, where: NoteLocation): string {
  if (!src || PASSTHROUGH.some((prefix) => src.startsWith(prefix))) return src;
  if (/^https?:\/\//i.test(src)) return convertFileSrc(src, 'imgproxy');
  const { path, suffix } = resolveNoteReference(src, where.notePath, where.vaultRoot);
  return convertFileSrc(resolveRelative('', path)) + suffix;
}

/** The reference to store for an address shown in the editor. */
export function displayUrlToReference(url: string, where: NoteLocation): string {
  if (url.startsWith('blob:')) return '';
  if (isProxyUrl(url)) {
    try {
      return decodeURIComponent(new URL(url).pathname.replace(/^\//, ''));
    } catch {
      return url;
    }
  }
  const path = assetUrlToPath(url);
  if (path === null) return url;
  let tail = '';
  try {
    const parsed = new URL(url);
    tail = parsed.search + parsed.hash;
  } catch {
    // assetUrlToPath parsed it already
  }
  const { notePath, vaultRoot } = where;
  if (!vaultRoot || !isInsideFolder(path, vaultRoot)) return encodePathForMarkdown(path) + tail;
  const fromVault = relativePath(vaultRoot, path);
  if (fromVault.startsWith('.orvelle/') || !notePath)
    return encodePathForMarkdown(fromVault) + tail;
  return encodePathForMarkdown(relativePath(folderOf(notePath), path)) + tail;
}

/** What the writer stores for an image source; pasted `blob:` images wait for the save step. */
export function storedReferenceForImage(url: string, where: NoteLocation): string {
  return url.startsWith('blob:') ? url : displayUrlToReference(url, where);
}

/** The file a PDF block shows: relative sources count from the vault folder. */
export function pdfPreviewUrl(src: string, where: NoteLocation): string {
  const base = where.vaultRoot
    ? `${normalise(where.vaultRoot).replace(/\/+$/, '')}/${VAULT_ROOT_FILE}`
    : where.notePath;
  const { path, suffix } = resolveNoteReference(src, base, where.vaultRoot);
  return convertFileSrc(resolveRelative('', path)) + suffix;
}
