// Whether a newer release exists. On the desktop the shell's updater answers; mobile hosts read
// the release manifest from the website. The checks that run on their own never fail: what they
// cannot find out leaves the stores as they were.
import { getVersion, shellCall } from '$lib/shell';
import { globalUpdateObj, updateAvailable } from '$lib/stores';

/** Install types whose releases the application checks for, in their order. */
export const UPDATABLE_INSTALL_TYPES = [
  'macos',
  'windows',
  'deb',
  'aur',
  'appimage',
  'native',
  'android',
] as const;

/** Where a build from source finds new releases. */
export const RELEASE_PAGE_URL = 'https://orvelle.app/releases';
/** The download page mobile hosts open. */
export const DOWNLOAD_PAGE_URL = 'https://orvelle.app/download';
/** The release manifest mobile hosts read. */
export const LATEST_MANIFEST_URL = 'https://orvelle.app/latest.json';

/** What the shell's updater answers when it finds a release. */
export interface UpdateHandle {
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
}

/** True for an install type whose updates the system's package manager delivers. */
export function updatesDisabledFor(installType: string): boolean {
  return !(UPDATABLE_INSTALL_TYPES as readonly string[]).includes(installType);
}

/** Whether `candidate` is a later version than `current`, part by part ("1.3.10" > "1.3.9"). */
export function isNewerVersion(candidate: string, current: string): boolean {
  const a = candidate.split('.').map(Number);
  const b = current.split('.').map(Number);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    // A part that is no number never decides (NaN compares neither way).
    if (x > y) return true;
    if (x < y) return false;
  }
  return false;
}

function asHandle(reply: unknown): UpdateHandle | null {
  if (typeof reply !== 'object' || reply === null) return null;
  const version = (reply as { version?: unknown }).version;
  return typeof version === 'string' && version !== '' ? (reply as UpdateHandle) : null;
}

/** The shell updater's check: a handle, or null when there is no newer release. */
export async function checkWithShellUpdater(): Promise<UpdateHandle | null> {
  return asHandle(await shellCall('plugin:updater|check', {}));
}

/** Announces what the updater found; an error or no update changes nothing. */
export async function checkForDesktopUpdate(
  check: () => Promise<UpdateHandle | null> = checkWithShellUpdater,
): Promise<void> {
  try {
    const handle = await check();
    if (!handle) return;
    updateAvailable.set({ version: handle.version, body: handle.body ?? '' });
    globalUpdateObj.set(handle);
  } catch {
    // Nothing to announce.
  }
}

/** Reads the manifest and announces a newer version; never fails. */
export async function checkForMobileUpdate(
  fetchManifest: (url: string) => Promise<Response> = (url) => fetch(url),
  runningVersion: () => Promise<string> = getVersion,
): Promise<void> {
  try {
    const current = await runningVersion();
    const response = await fetchManifest(LATEST_MANIFEST_URL);
    if (!response.ok) return;
    const manifest = (await response.json()) as { version?: unknown; notes?: unknown };
    if (typeof manifest.version !== 'string' || !isNewerVersion(manifest.version, current)) return;
    updateAvailable.set({
      version: manifest.version,
      body: typeof manifest.notes === 'string' ? manifest.notes : '',
    });
  } catch {
    // Nothing to announce.
  }
}

/** The check every window runs once at start, given its install type. */
export function startupUpdateCheck(installType: string, check = checkForDesktopUpdate): void {
  if (!updatesDisabledFor(installType)) void check();
}
