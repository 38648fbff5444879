// What the formatting bar's items and the text menu's entries do in the rich editor, so both
// run the same command for the same item.
import type { Editor } from '@tiptap/core';
import { redoDepth, undoDepth } from '@tiptap/pm/history';
import { liftTarget } from '@tiptap/pm/transform';
import { insertTab, listAction } from '../model/commands';
import { insertDetails, wrapInCallout } from './slashActions';
import { dateTimeText } from './toolbarLayout';

/** Text colours: name and value (null removes the colour). */
export const TEXT_COLORS: readonly { name: string; value: string | null }[] = [
  { name: 'Default', value: null },
  { name: 'Red', value: '#ef4444' },
  { name: 'Orange', value: '#f97316' },
  { name: 'Amber', value: '#f59e0b' },
  { name: 'Green', value: '#22c55e' },
  { name: 'Blue', value: '#3b82f6' },
  { name: 'Purple', value: '#a855f7' },
  { name: 'Pink', value: '#ec4899' },
];

/** Highlight colours: name, stored value and the swatch shown. */
export const HIGHLIGHT_COLORS: readonly { name: string; value: string; swatch: string }[] = [
  { name: 'Yellow', value: 'rgba(250, 230, 100, 0.25)', swatch: '#f5e050' },
  { name: 'Green', value: 'rgba(100, 210, 130, 0.22)', swatch: '#5cc870' },
  { name: 'Blue', value: 'rgba(100, 170, 240, 0.22)', swatch: '#6aabf0' },
  { name: 'Purple', value: 'rgba(180, 130, 240, 0.22)', swatch: '#a878e8' },
  { name: 'Pink', value: 'rgba(240, 140, 180, 0.22)', swatch: '#e88aaa' },
  { name: 'Red', value: 'rgba(240, 120, 120, 0.22)', swatch: '#e07070' },
  { name: 'Orange', value: 'rgba(240, 170, 90, 0.25)', swatch: '#e8a050' },
  { name: 'Cyan', value: 'rgba(80, 210, 230, 0.22)', swatch: '#50cce0' },
];

export const ALIGNMENTS = ['left', 'center', 'right', 'justify'] as const;
export type Alignment = (typeof ALIGNMENTS)[number];

/** The items that only toggle or insert, with no dropdown or dialog. */
export type PlainItem =
  | 'bold'
  | 'italic'
  | 'underline'
  | 'strike'
  | 'bullet-list'
  | 'ordered-list'
  | 'task-list'
  | 'undo'
  | 'redo'
  | 'inline-code'
  | 'code-block'
  | 'quote'
  | 'details'
  | 'callout'
  | 'horizontal-rule'
  | 'subscript'
  | 'superscript'
  | 'indent'
  | 'outdent'
  | 'date-time';

/** Runs a plain item; false when it did not apply. */
export function runPlainItem(
  editor: Editor,
  id: PlainItem,
  timeFormat: string | null | undefined,
  now: Date = new Date(),
): boolean {
  const chain = () => editor.chain().focus();
  const { state, view } = editor;
  switch (id) {
    case 'bold':
      return chain().toggleBold().run();
    case 'italic':
      return chain().toggleItalic().run();
    case 'underline':
      return chain().toggleUnderline().run();
    case 'strike':
      return chain().toggleStrike().run();
    case 'bullet-list':
      return listAction('bullet', () => editor.commands.toggleBulletList())(state, view.dispatch);
    case 'task-list':
      return listAction('task', () => editor.commands.toggleTaskList())(state, view.dispatch);
    case 'ordered-list':
      return chain().toggleOrderedList().run();
    case 'undo':
      return chain().undo().run();
    case 'redo':
      return chain().redo().run();
    case 'inline-code':
      return chain().toggleCode().run();
    case 'code-block':
      return chain().toggleCodeBlock().run();
    case 'quote':
      return chain().toggleBlockquote().run();
    case 'details':
      insertDetails(editor);
      return true;
    case 'callout':
      return wrapInCallout(editor);
    case 'horizontal-rule':
      return chain().setHorizontalRule().run();
    case 'subscript':
      return chain().toggleSubscript().run();
    case 'superscript':
      return chain().toggleSuperscript().run();
    case 'indent':
      return indent(editor);
    case 'outdent':
      return outdent(editor);
    case 'date-time':
      return chain().insertContent(dateTimeText(now, timeFormat)).run();
  }
}

function indent(editor: Editor): boolean {
  if (editor.can().sinkListItem('listItem'))
    return editor.chain().focus().sinkListItem('listItem').run();
  if (editor.can().sinkListItem('taskItem'))
    return editor.chain().focus().sinkListItem('taskItem').run();
  if (!editor.state.selection.empty) return false;
  editor.commands.focus();
  return insertTab(editor.state, editor.view.dispatch) || editor.commands.insertContent('\t');
}

function outdent(editor: Editor): boolean {
  if (editor.can().liftListItem('listItem'))
    return editor.chain().focus().liftListItem('listItem').run();
  if (editor.can().liftListItem('taskItem'))
    return editor.chain().focus().liftListItem('taskItem').run();
  const { selection } = editor.state;
  if (!selection.empty) return false;
  const $from = selection.$from;
  const start = $from.start();
  const text = $from.parent.textBetween(0, Math.min(4, $from.parent.content.size), '', '');
  const cut = text.startsWith('\t')
    ? 1
    : text.startsWith('    ')
      ? 4
      : text.startsWith('  ')
        ? 2
        : 0;
  if (!cut) return false;
  editor.view.dispatch(editor.state.tr.delete(start, start + cut));
  editor.commands.focus();
  return true;
}

/** Sets a heading level, or a paragraph for 0. */
export function setHeading(editor: Editor, level: 0 | 1 | 2 | 3 | 4): boolean {
  if (level === 0) return editor.chain().focus().setParagraph().run();
  return editor.chain().focus().setHeading({ level }).run();
}

/** The heading level at the caret; 0 for none. */
export function activeHeading(editor: Editor): number {
  for (const level of [1, 2, 3, 4, 5, 6]) if (editor.isActive('heading', { level })) return level;
  return 0;
}

export function setTextColor(editor: Editor, value: string | null): boolean {
  return value
    ? editor.chain().focus().setColor(value).run()
    : editor.chain().focus().unsetColor().run();
}

/** The text colour at the caret, or null. */
export function activeTextColor(editor: Editor): string | null {
  const color = editor.getAttributes('textStyle').color as unknown;
  return typeof color === 'string' && color ? color : null;
}

export function setHighlight(editor: Editor, value: string | null): boolean {
  return value
    ? editor.chain().focus().setHighlight({ color: value }).run()
    : editor.chain().focus().unsetHighlight().run();
}

export function setAlignment(editor: Editor, value: Alignment): boolean {
  return editor.chain().focus().setTextAlign(value).run();
}

/** The alignment of the block at the caret. */
export function activeAlignment(editor: Editor): Alignment {
  for (const value of ALIGNMENTS) if (editor.isActive({ textAlign: value })) return value;
  return 'left';
}

/**
 * Undo or redo has nothing to take back: the history's own count, which its commands check.
 * Asking the editor (`can()`) builds every command first, about 0.2 ms each time.
 */
export function historyEmpty(editor: Editor, which: 'undo' | 'redo'): boolean {
  return (which === 'undo' ? undoDepth(editor.state) : redoDepth(editor.state)) === 0;
}

/**
 * All the formatting bar shows of the editor's state, as one text, for the marks and nodes
 * named: the bar draws again only when it changes, not at each keystroke.
 */
export function barState(editor: Editor, names: readonly string[]): string {
  return JSON.stringify([
    editor.isEditable,
    historyEmpty(editor, 'undo'),
    historyEmpty(editor, 'redo'),
    activeHeading(editor),
    activeAlignment(editor),
    activeTextColor(editor),
    names.map((name) => editor.isActive(name)),
  ]);
}

export function insertTableOfSize(editor: Editor, rows: number, cols: number): boolean {
  return editor.chain().focus().insertTable({ rows, cols, withHeaderRow: true }).run();
}

/**
 * Clear formatting: every mark but links and wiki links goes from the selection (or the whole
 * text block), headings and code blocks become paragraphs, then quotes around are lifted.
 */
export function clearFormatting(editor: Editor): boolean {
  const { state } = editor;
  let { from, to } = state.selection;
  if (from === to) {
    const $from = state.selection.$from;
    if (!$from.parent.isTextblock) return false;
    from = $from.start();
    to = $from.end();
  }
  const keep = new Set(['link', 'wikiLink']);
  const tr = state.tr;
  for (const mark of Object.values(state.schema.marks)) {
    if (!keep.has(mark.name)) tr.removeMark(from, to, mark);
  }
  const paragraph = state.schema.nodes.paragraph!;
  tr.doc.nodesBetween(from, to, (node, pos) => {
    if (node.type.name === 'heading' || node.type.name === 'codeBlock') {
      tr.setNodeMarkup(tr.mapping.map(pos), paragraph);
      return false;
    }
    return true;
  });
  for (let i = 0; i < 20; i++) {
    const $a = tr.doc.resolve(tr.mapping.map(from));
    const $b = tr.doc.resolve(tr.mapping.map(to));
    const range = $a.blockRange($b, (node) => node.type.name === 'blockquote');
    if (!range) break;
    const target = liftTarget(range);
    if (target === null) break;
    tr.lift(range, target);
  }
  if (!tr.docChanged) return false;
  editor.view.dispatch(tr.scrollIntoView());
  editor.commands.focus();
  return true;
}
