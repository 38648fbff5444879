// Runs a slash command in the rich editor once its `/query` text is gone. Commands that need a
// dialog (table size, colour, secret, math, images) come back to the caller as a popup to open.
import type { Editor } from '@tiptap/core';
import { listAction } from '../model/commands';
import { localDate, localTime, type SlashAction } from './slashCommands';

/** A popup the command opens instead of changing the note. */
export type SlashPopup = 'table' | 'color' | 'secret' | 'mathBlock' | 'mathInline' | 'imageGrid';

/** Editor commands another part of the editor may add; used when they exist. */
type OptionalCommands = Record<string, ((...args: unknown[]) => boolean) | undefined>;

/** Deletes the trigger text, then runs the action; answers the popup to open, if any. */
export function runSlashAction(
  editor: Editor,
  range: { from: number; to: number },
  action: SlashAction,
  timeFormat: string | null | undefined,
  now: Date = new Date(),
): SlashPopup | null {
  editor.chain().focus().deleteRange(range).run();
  const chain = () => editor.chain().focus();
  switch (action.kind) {
    case 'heading':
      chain().toggleHeading({ level: action.level }).run();
      return null;
    case 'bulletList':
      listAction('bullet', () => editor.commands.toggleBulletList())(
        editor.state,
        editor.view.dispatch,
      );
      return null;
    case 'orderedList':
      chain().toggleOrderedList().run();
      return null;
    case 'taskList':
      listAction('task', () => editor.commands.toggleTaskList())(
        editor.state,
        editor.view.dispatch,
      );
      return null;
    case 'codeBlock':
      chain().toggleCodeBlock().run();
      return null;
    case 'blockquote':
      chain().toggleBlockquote().run();
      return null;
    case 'details':
      insertDetails(editor);
      return null;
    case 'callout':
      wrapInCallout(editor);
      return null;
    case 'horizontalRule':
      chain().setHorizontalRule().run();
      return null;
    case 'pageBreak':
      chain().insertContent({ type: 'pageBreak' }).run();
      return null;
    case 'date':
      chain().insertContent(localDate(now)).run();
      return null;
    case 'time':
      chain().insertContent(localTime(now, timeFormat)).run();
      return null;
    case 'dateTime':
      chain()
        .insertContent(`${localDate(now)} ${localTime(now, timeFormat)}`)
        .run();
      return null;
    case 'table':
      return 'table';
    case 'color':
      return 'color';
    case 'secret':
      return 'secret';
    case 'mathBlock':
      return 'mathBlock';
    case 'mathInline':
      return 'mathInline';
    case 'imageGrid':
      return 'imageGrid';
  }
}

/** An open collapsible section with the caret in its title. */
export function insertDetails(editor: Editor): void {
  const { schema } = editor;
  const details = schema.nodes.details;
  if (!details) return;
  const node = details.create({ open: true }, [
    schema.nodes.detailsSummary!.create(),
    schema.nodes.detailsContent!.create(null, schema.nodes.paragraph!.create()),
  ]);
  const { from } = editor.state.selection;
  editor.chain().focus().insertContent(node).run();
  // The caret goes into the new section's title.
  let target = -1;
  editor.state.doc.nodesBetween(Math.max(0, from - 2), editor.state.doc.content.size, (n, pos) => {
    if (target < 0 && n.type.name === 'detailsSummary') target = pos + 1;
    return target < 0;
  });
  if (target > 0) editor.commands.setTextSelection(target);
}

/** Wraps the selection in a callout of type `note` when the editor has callouts. */
export function wrapInCallout(editor: Editor): boolean {
  const commands = editor.commands as unknown as OptionalCommands;
  if (commands.setCallout) return commands.setCallout({ type: 'note' });
  if (!editor.schema.nodes.callout) {
    console.error('Failed to insert callout:', 'callouts are not available in this editor');
    return false;
  }
  return editor.chain().focus().wrapIn('callout', { type: 'note' }).run();
}

/** Runs an editor command another part of the editor adds (dialogs); false when missing. */
export function runOptionalCommand(editor: Editor, name: string, ...args: unknown[]): boolean {
  const command = (editor.commands as unknown as OptionalCommands)[name];
  return command ? command(...args) : false;
}
