// What the editor tools need of the pane that hosts them.
import type { AttachmentHost } from './attachments';
import type { SourceEditor } from '../source/sourceEditor';
import type { SearchTarget } from './noteSearch';
import type { WikiHost } from './wikiActions';

export interface ToolsHost extends WikiHost {
  /** The text editor of the text modes. */
  source: SourceEditor;
  sourceMode(): boolean;
  /** Replacing, pasting and dropping are allowed: editable, not external, not in the trash. */
  canEdit(): boolean;
  /** The open note's load count; a change means another note (or the same one again) loaded. */
  loadCount(): number;
  /** Counts an edit of the text editor made by a tool. */
  markEdited(): void;
  /** The editors the find bar searches. */
  search: SearchTarget;
  /** Storing and inserting pasted and dropped files. */
  attachments: AttachmentHost;
  /** The image-grid command: pick images and insert them as one grid. */
  pickGridImages(): void;
}

/** What the bar's dialogs and pickers need of the pane. */
export interface ToolbarHost {
  openLinkDialog(): void;
  openAi(): void;
  openSecret(): void;
  pickFiles(kind: 'image' | 'file'): void;
}
/** What the menus need of the pane. */
export interface MenuHost {
  aiConfigured(): boolean;
  openAi(): void;
  openLinkDialog(): void;
  openLink(href: string): void;
  saveLinkAs(href: string): void;
  /** The note may change: not in View Mode, not external, not in the trash, not locked. */
  canEdit(): boolean;
  copyText(text: string): void;
  /** Copies (or cuts) the selection through the clipboard fallbacks. */
  copySelection(cut: boolean): void;
  paste(): void;
  timeFormat(): string | null;
}

/** What the image toolbar needs of the pane. */
export interface ImageToolbarHost {
  notePath(): string | null;
  /** Size, hover text and grid changes are allowed. */
  canEdit(): boolean;
  /** The open note's load count; retry counts start over when it changes. */
  loadCount(): number;
  copyImage(path: string): Promise<unknown>;
  openFile(path: string): Promise<unknown>;
}
