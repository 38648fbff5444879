// What a note row and the note menu hand back to the list, which owns every effect.
import type { NoteListItem } from '$lib/records';

/** What a row does with the user's input; the list owns every effect. */
export interface NoteRowHandlers {
  click: (event: MouseEvent, note: NoteListItem) => void;
  contextmenu: (event: MouseEvent, note: NoteListItem) => void;
  rename: (note: NoteListItem) => void;
  open: (note: NoteListItem) => void;
  commitRename: (note: NoteListItem) => void;
  cancelRename: () => void;
  dragstart: (event: DragEvent, note: NoteListItem, index: number) => void;
  dragover: (event: DragEvent, index: number) => void;
  dragleave: (index: number) => void;
  drop: (event: DragEvent, index: number) => void;
  dragend: () => void;
  touchstart: (event: TouchEvent, note: NoteListItem) => void;
  touchmove: (event: TouchEvent) => void;
  touchend: () => void;
  restore: (note: NoteListItem) => void;
  deleteForever: (note: NoteListItem) => void;
}

/** The actions the note menu offers; the list carries them out. */
export interface NoteMenuActions {
  batchRestore: () => void;
  batchDeleteForever: () => void;
  batchTags: () => void;
  batchTagsBack: () => void;
  batchAddTag: (text: string) => void;
  batchRemoveTag: (tag: string) => void;
  batchMove: () => void;
  batchTrash: () => void;
  restore: (note: NoteListItem) => void;
  deleteForever: (note: NoteListItem) => void;
  tags: (note: NoteListItem) => void;
  tagsBack: () => void;
  addTag: (note: NoteListItem, text: string) => void;
  removeTag: (note: NoteListItem, tag: string) => void;
  moveMenu: (note: NoteListItem) => void;
  moveBack: () => void;
  move: (note: NoteListItem, destination: string) => void;
  pin: (note: NoteListItem) => void;
  quickAccess: (note: NoteListItem, add: boolean) => void;
  openInWindow: (note: NoteListItem) => void;
  reveal: (note: NoteListItem) => void;
  rename: (note: NoteListItem) => void;
  duplicate: (note: NoteListItem) => void;
  print: (note: NoteListItem) => void;
  trash: (note: NoteListItem) => void;
}

/** Which page of the menu shows. */
export type NoteMenuPage = 'main' | 'tags' | 'move' | 'batch-tags';
