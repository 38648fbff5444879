// What the editor pane hands the reader, the writer and link clicks about media: the display
// address of images and PDF frames for the open note, the reference stored back for an image,
// and where a followed link goes.
import { get } from 'svelte/store';
import { openFile, openUrl } from '$lib/commands';
import { mobile } from '$lib/platform';
import { appConfig } from '$lib/stores';
import type { RenderContext } from '../markdown/renderNoteHtml';
import {
  displayUrlForImage,
  pdfPreviewUrl,
  resolveNoteReference,
  storedReferenceForImage,
  vaultRootOf,
  type NoteLocation,
} from './assetUrls';

/** Where a note lives, from the settings' vaults. */
export function noteLocation(notePath: string | null): NoteLocation {
  const config = get(appConfig);
  const vaults = (config?.vaults ?? []).map((vault) => vault.path);
  return {
    notePath: notePath || null,
    vaultRoot: vaultRootOf(notePath || null, config?.active_vault ?? null, vaults),
  };
}

/** The display steps of the reader for a note at `notePath`. */
export function mediaRenderContext(
  notePath: string | null,
): Pick<RenderContext, 'displayImageSrc' | 'pdfPreviewSrc' | 'pdfHeight'> {
  const where = noteLocation(notePath);
  const config = get(appConfig);
  const preview = !mobile && config?.pdf_preview !== false;
  return {
    displayImageSrc: (src) => displayUrlForImage(src, where),
    pdfPreviewSrc: preview ? (src) => pdfPreviewUrl(src, where) : null,
    pdfHeight: config?.pdf_height ?? 600,
  };
}

/** The live preview's image addresses for a note at `notePath`, as the rich editor shows them. */
export function previewImageResolver(notePath: string | null): (src: string) => string | null {
  const where = noteLocation(notePath);
  return (src) => displayUrlForImage(src, where) || null;
}

/** The writer's image-source mapper for a note at `notePath`. */
export function imageSourceMapper(notePath: string | null): (src: string) => string {
  const where = noteLocation(notePath);
  return (src) => storedReferenceForImage(src, where);
}

/** How a followed link is opened. */
export type LinkAction =
  | { kind: 'url'; url: string }
  | { kind: 'note'; path: string }
  | { kind: 'file'; path: string }
  | { kind: 'refused' };

/** Decides what a followed link opens; any scheme but web and mail links is refused here. */
export function linkAction(target: string, notePath: string | null): LinkAction {
  const text = target.trim();
  // In-note anchors are the outline's business.
  if (text.startsWith('#')) return { kind: 'refused' };
  if (/^(https?|mailto):/i.test(text)) return { kind: 'url', url: text };
  const drive = /^[A-Za-z]:[\\/]/.test(text);
  if (!text || (!drive && /^[A-Za-z][A-Za-z0-9+.-]*:/.test(text))) return { kind: 'refused' };
  if (!notePath) return { kind: 'refused' };
  const where = noteLocation(notePath);
  const { path } = resolveNoteReference(text, notePath, where.vaultRoot);
  return /\.md$/i.test(path) ? { kind: 'note', path } : { kind: 'file', path };
}

/** Follows a link of the open note; failures are logged. */
export function openLinkTarget(
  target: string,
  notePath: string | null,
  openNote: (path: string) => unknown,
): void {
  const action = linkAction(target, notePath);
  const logged = (error: unknown) => console.error('Failed to open link:', error);
  if (action.kind === 'url') void openUrl(action.url).catch(logged);
  else if (action.kind === 'file') void openFile(action.path).catch(logged);
  else if (action.kind === 'note') void openNote(action.path);
  else console.warn('Refused to open link:', target);
}
