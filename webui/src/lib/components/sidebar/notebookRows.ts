// What the notebook rows draw of the sidebar's state and hand back to it.
import type { NotebookNode } from '$lib/records';

/** What a notebook row does with the user's input; the sidebar owns every effect. */
export interface NotebookRowHandlers {
  choose: (node: NotebookNode) => void;
  chooseUnfiled: () => void;
  toggle: (path: string) => void;
  menu: (event: MouseEvent, node: NotebookNode) => void;
  menuFromButton: (event: MouseEvent, node: NotebookNode) => void;
  rename: (node: NotebookNode) => void;
  renameText: (text: string) => void;
  renameKey: (event: KeyboardEvent, node: NotebookNode) => void;
  commitRename: (node: NotebookNode) => void;
  dragOver: (event: DragEvent, node: NotebookNode) => void;
  dragLeave: (node: NotebookNode) => void;
  drop: (event: DragEvent, node: NotebookNode) => void;
  handleDown: (event: PointerEvent, node: NotebookNode) => void;
}

/** The parts of the sidebar's state the rows draw. */
export interface NotebookRowState {
  activePath: string | null;
  unfiledActive: boolean;
  unfiledCount: number;
  manual: boolean;
  renamingPath: string | null;
  renameText: string;
  dropTarget: string | null;
  dropPosition: 'above' | 'below' | 'into' | null;
  dragSource: string | null;
  icons: Record<string, string>;
  vault: string | null;
}
