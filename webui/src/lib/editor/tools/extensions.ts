// The editor tools' extensions of the rich editor.
import type { AnyExtension } from '@tiptap/core';
import { FindHighlight } from './findHighlight';
import { PasteDrop } from './pasteDrop';
import { RevealHighlight } from './revealMarks';
import { TriggerMenusExtension } from './triggerMenus';

export function toolExtensions(): AnyExtension[] {
  return [TriggerMenusExtension, FindHighlight, PasteDrop, RevealHighlight];
}
