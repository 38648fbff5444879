import { Editor } from '@tiptap/core';
import { afterEach, expect, test } from 'vitest';
import { schemaExtensions } from '../model/extensions';
import { hasStyledCells, resetTablesToMarkdown } from './tableStyle';

let editor: Editor | null = null;
afterEach(() => editor?.destroy());

const cell = (text: string, attrs: Record<string, unknown> = {}) =>
  `<td${Object.entries(attrs)
    .map(([k, v]) => ` ${k}="${String(v)}"`)
    .join('')}><p>${text}</p></td>`;

test('Reset to Markdown on one styled table also clears the other tables of the note', () => {
  editor = new Editor({
    extensions: schemaExtensions(true),
    content:
      `<table><tr>${cell('a', { 'data-bg-color': '#fde8e8' })}${cell('b')}</tr></table>` +
      `<p>between</p>` +
      `<table><tr>${cell('c', { colspan: 2 })}</tr><tr>${cell('d')}${cell('e', { 'data-bg-color': '#7f1d1d' })}</tr></table>` +
      `<table><tr>${cell('plain')}</tr></table>`,
  });
  const tables: import('@tiptap/pm/model').Node[] = [];
  editor.state.doc.forEach((node) => {
    if (node.type.name === 'table') tables.push(node);
  });
  expect(tables.map(hasStyledCells)).toEqual([true, true, false]);
  expect(resetTablesToMarkdown(editor)).toBe(true);
  const left: unknown[] = [];
  editor.state.doc.descendants((node) => {
    if (node.type.name === 'tableCell') left.push([node.attrs.backgroundColor, node.attrs.colspan]);
  });
  expect(left.every((entry) => JSON.stringify(entry) === '[null,1]')).toBe(true);
  expect(editor.state.doc.textContent).toContain('between');
  expect(resetTablesToMarkdown(editor)).toBe(false);
});
