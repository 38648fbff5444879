// Table cell colours and "Reset to Markdown": cells with a colour, a width or a span cannot be
// written as a Markdown table, so the reset strips them from every table of the note.
import type { Editor } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';

const COLORS: [string, string | null][] = [
  ['none', null],
  ['light_red', '#fde8e8'],
  ['light_orange', '#fef3e2'],
  ['light_yellow', '#fef9e7'],
  ['light_green', '#e6f8e0'],
  ['light_blue', '#e0f0fe'],
  ['light_purple', '#f0e6fe'],
  ['light_pink', '#fde8f0'],
  ['light_gray', '#f3f4f6'],
  ['dark_red', '#7f1d1d'],
  ['dark_amber', '#713f12'],
  ['dark_green', '#14532d'],
  ['dark_blue', '#1e3a5f'],
  ['dark_purple', '#4c1d95'],
  ['dark_pink', '#831843'],
  ['dark_teal', '#064e3b'],
  ['dark_cyan', '#0c4a6e'],
  ['slate', '#1e293b'],
  ['gray', '#374151'],
];

/** The cell colours of the table menu: catalogue key and value (null removes the colour). */
export const CELL_COLORS = COLORS.map(([name, value]) => ({ name, key: `ui.${name}`, value }));

function styled(cell: PMNode): boolean {
  const { backgroundColor, colwidth, colspan, rowspan } = cell.attrs as Record<string, unknown>;
  return (
    !!backgroundColor ||
    (Array.isArray(colwidth) && colwidth.some((w) => !!w)) ||
    Number(colspan ?? 1) > 1 ||
    Number(rowspan ?? 1) > 1
  );
}

const isCell = (node: PMNode) => node.type.name === 'tableCell' || node.type.name === 'tableHeader';

/** The table has a cell with a colour, a width or a span above 1. */
export function hasStyledCells(table: PMNode): boolean {
  let found = false;
  table.descendants((node) => {
    if (found) return false;
    if (isCell(node) && styled(node)) found = true;
    return !found;
  });
  return found;
}

/** Clears colour and width and sets both spans to 1 on every such cell of the document. */
export function resetTablesToMarkdown(editor: Editor): boolean {
  const tr = editor.state.tr;
  editor.state.doc.descendants((node, pos) => {
    if (!isCell(node) || !styled(node)) return true;
    tr.setNodeMarkup(pos, undefined, {
      ...node.attrs,
      backgroundColor: null,
      colwidth: null,
      colspan: 1,
      rowspan: 1,
    });
    return false;
  });
  if (!tr.docChanged) return false;
  editor.view.dispatch(tr);
  return true;
}
