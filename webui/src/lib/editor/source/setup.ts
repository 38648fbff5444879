// The fixed part of the source editor's configuration: Markdown with the note dialect's math,
// history, key bindings, theme and colouring; and the configuration slot's content.
import { markdown, markdownLanguage } from '@codemirror/lang-markdown';
import {
  defaultKeymap,
  history,
  historyKeymap,
  indentLess,
  indentMore,
} from '@codemirror/commands';
import { HighlightStyle, indentUnit, syntaxHighlighting } from '@codemirror/language';
import {
  EditorSelection,
  EditorState,
  StateEffect,
  StateField,
  type Extension,
} from '@codemirror/state';
import {
  Decoration,
  drawSelection,
  EditorView,
  keymap,
  lineNumbers,
  placeholder,
  type DecorationSet,
} from '@codemirror/view';
import { tags } from '@lezer/highlight';
import { mathSyntax } from './mathSyntax';

const PAIRS: Record<string, string> = {
  '(': ')',
  '{': '}',
  '[': ']',
  "'": "'",
  '"': '"',
  '`': '`',
};

// Typing an opening character over selected text wraps every non-empty selection.
const pairWrapping = EditorView.inputHandler.of((view, _from, _to, text) => {
  const close = PAIRS[text];
  if (!close || view.state.readOnly) return false;
  const ranges = view.state.selection.ranges;
  if (!ranges.some((r) => !r.empty)) return false;
  view.dispatch(
    view.state.changeByRange((range) => {
      if (range.empty) return { range };
      return {
        changes: [
          { from: range.from, insert: text },
          { from: range.to, insert: close },
        ],
        range: EditorSelection.range(range.from + 1, range.to + 1),
      };
    }),
  );
  return true;
});

const hardBreak = (view: EditorView): boolean => {
  if (view.state.readOnly) return false;
  view.dispatch(view.state.replaceSelection('  \n'), { scrollIntoView: true });
  return true;
};

/** Sets the one highlighted range (the find bar's current match, a revealed passage); null clears. */
export const setSearchHighlight = StateEffect.define<{ from: number; to: number } | null>();

const currentMark = Decoration.mark({ class: 'source-search-current' });

// Lives in the state rather than the view, so it maps through edits, undo and redo alike and
// survives the view being rebuilt.
export const searchHighlight = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(set, tr) {
    let next = set.map(tr.changes);
    for (const effect of tr.effects) {
      if (!effect.is(setSearchHighlight)) continue;
      const range = effect.value;
      next =
        range && range.to > range.from
          ? Decoration.set([currentMark.range(range.from, range.to)])
          : Decoration.none;
    }
    return next;
  },
  provide: (field) => EditorView.decorations.from(field),
});

const highlight = HighlightStyle.define([
  { tag: tags.heading, color: 'var(--accent)', fontWeight: 'bold' },
  { tag: tags.strong, color: 'var(--accent)', fontWeight: 'bold' },
  {
    tag: tags.emphasis,
    fontStyle: 'italic',
    color: 'color-mix(in srgb, var(--accent) 78%, var(--text-primary))',
  },
  {
    tag: [tags.link, tags.url],
    color: 'color-mix(in srgb, var(--accent) 78%, var(--text-primary))',
  },
  // The list marks only: `list` would colour every item's whole text.
  { tag: [tags.processingInstruction, tags.meta], color: 'var(--success)' },
  { tag: [tags.quote, tags.monospace, tags.comment], color: 'var(--text-secondary)' },
  { tag: tags.strikethrough, textDecoration: 'line-through' },
]);

const theme = EditorView.theme({
  '&': { fontSize: 'var(--editor-font-size, 14px)' },
  // The pane draws its own focus; the component's dotted outline would frame the whole note.
  '&.cm-focused': { outline: 'none' },
  '.cm-content': {
    fontFamily:
      "var(--editor-font-family, 'JetBrains Mono', 'Fira Code', 'Cascadia Code', monospace)",
    lineHeight: 'var(--editor-line-height, 1.3)',
  },
  '.cm-scroller': { paddingBottom: 'var(--editor-scroll-past-end, 65vh)' },
  '.cm-selectionBackground, &.cm-focused .cm-selectionBackground': {
    background: 'color-mix(in srgb, var(--accent) 25%, transparent) !important',
  },
  '.source-search-current': { background: 'color-mix(in srgb, var(--accent) 40%, transparent)' },
});

/** Options of the configuration slot. */
export interface SourceConfiguration {
  readOnly: boolean;
  numbers: boolean;
  placeholder: string;
  label: string;
}

export const baseExtensions = {
  core(): Extension {
    return [
      markdown({ base: markdownLanguage, extensions: [mathSyntax] }),
      history(),
      drawSelection(),
      searchHighlight,
      theme,
      syntaxHighlighting(highlight),
      indentUnit.of('\t'),
      EditorState.tabSize.of(4),
      keymap.of([
        { key: 'Shift-Enter', run: hardBreak },
        { key: 'Tab', run: indentMore },
        { key: 'Shift-Tab', run: indentLess },
      ]),
      keymap.of([...defaultKeymap, ...historyKeymap]),
      pairWrapping,
    ];
  },
  configuration(options: SourceConfiguration): Extension {
    return [
      EditorState.readOnly.of(options.readOnly),
      EditorView.editable.of(!options.readOnly),
      placeholder(options.placeholder),
      EditorView.contentAttributes.of({
        'aria-label': options.label,
        tabindex: '0',
        spellcheck: 'false',
        autocapitalize: 'off',
      }),
      options.numbers ? lineNumbers() : EditorView.lineWrapping,
    ];
  },
};
