// Quick access edits shared by the editor header and the phone and tablet note actions.
import * as commands from '$lib/commands';
import { quickAccessPaths } from '$lib/stores';

/** Adds the note to quick access or takes it out, then reloads the list into its store. */
export async function toggleQuickAccess(
  vault: string,
  relative: string,
  listed: boolean,
): Promise<void> {
  if (!vault) return;
  try {
    if (listed) await commands.removeQuickAccess(vault, relative);
    else await commands.addQuickAccess(vault, relative);
    const list = await commands.getQuickAccess(vault);
    quickAccessPaths.set(list.map((entry) => entry.relative_path));
  } catch (error) {
    console.error('Quick access toggle failed:', error);
  }
}
