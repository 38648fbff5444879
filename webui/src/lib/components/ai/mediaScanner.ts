// The scanner the editor's AI session uses: media become placeholders before a text is sent
// and come back before an answer is applied. This fallback offers no images.
import { placeholderId, replaceMedia, restoreMedia as restore } from './mediaPlaceholders';

type Media = ReadonlyMap<string, string> | Readonly<Record<string, string>>;

export const aiMediaScanner = {
  protectMedia(text: string): { text: string; media: Media } {
    const { text: out, map } = replaceMedia(text, placeholderId());
    return { text: out, media: new Map(map.entries) };
  },
  restoreMedia(text: string, media: Media): string | null {
    const entries: [string, string][] =
      media instanceof Map
        ? [...(media as ReadonlyMap<string, string>)]
        : Object.entries(media as Readonly<Record<string, string>>);
    return restore(text, { id: '', entries });
  },
  collectImageReferences(): { path: string; name: string }[] {
    return [];
  },
};
