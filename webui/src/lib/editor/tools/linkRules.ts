// The link dialog's rules: note suggestions, the relative address of a chosen note, what a typed
// address becomes, the text an inserted link shows, and which links offer "Save As...".
import type { WikiTitle } from '../markdown/inlineRules';
import { loweredTitles } from './wikiComplete';

/** The most suggestions the dialog shows. */
export const MAX_SUGGESTIONS = 8;

const WEB = /^(?:https?:\/\/|mailto:)/i;
const SCHEME = /^[a-z][a-z0-9+.-]*:/i;

/** Notes whose title holds the typed text; none for an empty field or a web address. */
export function linkSuggestions(titles: readonly WikiTitle[], typed: string): WikiTitle[] {
  const needle = typed.trim().toLowerCase();
  if (!needle || WEB.test(typed.trim())) return [];
  const lowered = loweredTitles(titles);
  const out: WikiTitle[] = [];
  for (let i = 0; i < titles.length; i++) {
    if (lowered[i]!.includes(needle)) out.push(titles[i]!);
    if (out.length === MAX_SUGGESTIONS) break;
  }
  return out;
}

function segments(path: string): string[] {
  return path.replace(/\\/g, '/').split('/').filter(Boolean);
}

/**
 * The address of a chosen note from the open note's folder: one `../` per folder of the open
 * note not shared with the target, else `./`, then the rest of the target's vault path.
 */
export function noteLinkAddress(
  vault: string | null,
  openNotePath: string | null,
  target: WikiTitle,
): string {
  if (!vault || !openNotePath) return `${target.title}.md`;
  const root = segments(vault);
  const open = segments(openNotePath);
  const inVault = root.every((part, i) => open[i] === part);
  const from = inVault ? open.slice(root.length, -1) : [];
  const targetParts = segments(target.path);
  const relative =
    targetParts.length > root.length && root.every((part, i) => targetParts[i] === part)
      ? targetParts.slice(root.length)
      : targetParts;
  let shared = 0;
  while (shared < from.length && shared < relative.length - 1 && from[shared] === relative[shared])
    shared++;
  const up = from.length - shared;
  const rest = relative.slice(shared).join('/');
  return up > 0 ? `${'../'.repeat(up)}${rest}` : `./${rest}`;
}

/** What a typed address becomes: null removes the link. */
export function normalizeLinkInput(typed: string): string | null {
  const text = typed.trim();
  if (!text) return null;
  const bare = !SCHEME.test(text) && !text.startsWith('/') && !text.startsWith('#');
  const withScheme = bare && !/\.md$/i.test(text) ? `https://${text}` : text;
  return withScheme.replace(/\(/g, '%28').replace(/\)/g, '%29');
}

/** The text a link inserted at an empty selection shows. */
export function linkText(address: string, rememberedTitle: string | null): string {
  if (rememberedTitle) return rememberedTitle;
  const last = address.split(/[?#]/)[0]!.split('/').filter(Boolean).pop() ?? '';
  let name = last.replace(/\.md$/i, '');
  try {
    name = decodeURIComponent(name);
  } catch {
    // Keep the text as it is.
  }
  return name || address;
}

/** An address percent-decoded for the field, or as it is when it does not decode. */
export function decodedAddress(address: string): string {
  try {
    return decodeURI(address);
  } catch {
    return address;
  }
}

const SAVE_AS = new Set(
  'pdf zip rar 7z tar gz doc docx xls xlsx ppt pptx csv txt rtf odt ods mp3 mp4 wav avi mov mkv exe dmg apk iso epub'.split(
    ' ',
  ),
);

/** "Save As..." is offered for local links to these kinds of files only. */
export function offersSaveAs(address: string): boolean {
  if (WEB.test(address)) return false;
  const path = address.split(/[?#]/)[0] ?? '';
  const extension = /\.([a-z0-9]+)$/i.exec(path)?.[1]?.toLowerCase();
  return !!extension && SAVE_AS.has(extension);
}
