// What the formatting bar's items are: which open a dropdown, their tooltips' text keys (with
// the shortcut's modifier), and which mark or node each one shows as active.

/** Items that open a dropdown instead of acting at once. */
export const DROPDOWNS: ReadonlySet<string> = new Set([
  'insert',
  'heading',
  'text-color',
  'highlight',
  'alignment',
  'table',
]);

/** Tooltip text keys; `value0` is the shortcut's modifier. */
export const ITEM_TITLES: Readonly<Record<string, string>> = {
  bold: 'ui.bold_b',
  italic: 'ui.italic_i',
  underline: 'ui.underline_u',
  strike: 'ui.strikethrough_shift_x',
  link: 'ui.link_k',
  'bullet-list': 'ui.bullet_list_shift_8',
  'ordered-list': 'ui.ordered_list_shift_7',
  'task-list': 'ui.task_list_shift_9',
  undo: 'ui.undo_z',
  redo: 'ui.redo_shift_z',
  'inline-code': 'ui.inline_code_e',
  'code-block': 'ui.code_block_alt_c',
  quote: 'ui.quote_shift_b',
  details: 'ui.collapsible_section_9f8c59',
  highlight: 'ui.highlight_shift_h',
  indent: 'ui.indent_tab',
  outdent: 'ui.outdent_shift_tab',
  'date-time': 'ui.insert_date_and_time',
  'text-color': 'ui.text_color',
  table: 'ui.insert_table',
  alignment: 'ui.text_alignment',
  heading: 'ui.heading',
  insert: 'ui.insert',
};

/** The mark or node whose presence at the selection lights an item up. */
export const ACTIVE_NAMES: Readonly<Record<string, string>> = {
  bold: 'bold',
  italic: 'italic',
  underline: 'underline',
  strike: 'strike',
  'inline-code': 'code',
  subscript: 'subscript',
  superscript: 'superscript',
  'bullet-list': 'bulletList',
  'ordered-list': 'orderedList',
  'task-list': 'taskList',
  'code-block': 'codeBlock',
  quote: 'blockquote',
  highlight: 'highlight',
  link: 'link',
};
