// Live preview: the Markdown text with its marks hidden and headings, emphasis, lists, tasks,
// links and images drawn in place, except on the lines the caret is on. Built for the visible
// part of the text only.
import { syntaxTree } from '@codemirror/language';
import { Prec, type EditorState, type Extension, type Range } from '@codemirror/state';
import {
  Decoration,
  EditorView,
  ViewPlugin,
  WidgetType,
  keymap,
  type DecorationSet,
  type ViewUpdate,
} from '@codemirror/view';
import { translateNow } from '$lib/i18n';
import type { PreviewOptions } from './controller';

const LONG = 30000;

/** Whether a link or image address may be shown and followed from the preview. */
export function acceptedUrl(raw: string): string | null {
  let url = raw.trim();
  if (url.startsWith('<') && url.endsWith('>')) url = url.slice(1, -1);
  url = url.replace(/\\([!-/:-@[-`{-~])/g, '$1');
  // eslint-disable-next-line no-control-regex -- control characters are what is refused
  if (!url || /[\x00-\x1f\x7f]/.test(url)) return null;
  if (/^[a-zA-Z]:[\\/]/.test(url)) return url;
  const scheme = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(url);
  if (!scheme) return url;
  const name = scheme[1]!.toLowerCase();
  if (['http', 'https', 'mailto', 'asset', 'imgproxy', 'blob'].includes(name)) return url;
  if (name === 'data' && /^data:image\/(png|jpeg|gif|webp);base64,/i.test(url)) return url;
  return null;
}

class CheckboxWidget extends WidgetType {
  constructor(
    readonly checked: boolean,
    readonly pos: number,
    readonly disabled: boolean,
  ) {
    super();
  }
  eq(other: CheckboxWidget) {
    return (
      other.checked === this.checked && other.pos === this.pos && other.disabled === this.disabled
    );
  }
  toDOM(view: EditorView) {
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.className = 'lp-task-box';
    box.checked = this.checked;
    box.disabled = this.disabled;
    box.setAttribute('aria-label', translateNow('livePreview.toggleTask'));
    box.addEventListener('mousedown', (event) => event.preventDefault());
    box.addEventListener('change', () => toggleTask(view, this.pos, box));
    return box;
  }
  ignoreEvent() {
    return false;
  }
}

/** Flips the task marker at `pos` (the `[`), as the user's edit; resets the box otherwise. */
export function toggleTask(view: EditorView, pos: number, box?: HTMLInputElement): boolean {
  const marker = view.state.sliceDoc(pos, pos + 3);
  if (view.state.readOnly || !/^\[[ xX]\]$/.test(marker)) {
    if (box) box.checked = /^\[[xX]\]$/.test(marker);
    return false;
  }
  const next = marker[1] === ' ' ? 'x' : ' ';
  view.dispatch({ changes: { from: pos + 1, to: pos + 2, insert: next }, userEvent: 'input' });
  return true;
}

class BulletWidget extends WidgetType {
  eq() {
    return true;
  }
  toDOM() {
    const span = document.createElement('span');
    span.className = 'lp-bullet';
    span.textContent = '•';
    return span;
  }
}

class ImageWidget extends WidgetType {
  constructor(
    readonly src: string,
    readonly alt: string,
    readonly from: number,
    readonly to: number,
  ) {
    super();
  }
  eq(other: ImageWidget) {
    return other.src === this.src && other.alt === this.alt && other.from === this.from;
  }
  get estimatedHeight() {
    return 160;
  }
  toDOM(view: EditorView) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'lp-image';
    button.setAttribute('aria-label', translateNow('livePreview.editImage'));
    const img = document.createElement('img');
    img.loading = 'lazy';
    img.decoding = 'async';
    img.referrerPolicy = 'no-referrer';
    img.crossOrigin = 'anonymous';
    img.alt = this.alt;
    img.style.maxHeight = '360px';
    const stand = document.createElement('span');
    stand.className = 'lp-image-missing';
    stand.textContent = this.alt || translateNow('livePreview.editImage');
    img.addEventListener('error', () => img.replaceWith(stand));
    img.src = this.src;
    button.append(img);
    button.addEventListener('mousedown', (event) => event.preventDefault());
    button.addEventListener('click', () => {
      view.dispatch({ selection: { anchor: this.from, head: this.to }, scrollIntoView: true });
      view.focus();
    });
    return button;
  }
}

function activeLines(state: EditorState, readOnly: boolean, composing: boolean): Set<number> {
  const lines = new Set<number>();
  if (readOnly && !composing) return lines;
  for (const range of state.selection.ranges) {
    const first = state.doc.lineAt(range.from).number;
    const last = state.doc.lineAt(range.to).number;
    for (let n = first; n <= last; n++) lines.add(n);
  }
  return lines;
}

const hidden = Decoration.replace({});

function build(
  view: EditorView,
  options: PreviewOptions,
): { all: DecorationSet; atomic: DecorationSet } {
  const { state } = view;
  const readOnly = state.readOnly;
  const active = activeLines(state, readOnly, view.composing);
  const lineDecos: Range<Decoration>[] = [];
  const marks: Range<Decoration>[] = [];
  const atoms: Range<Decoration>[] = [];
  const isActive = (pos: number) => active.has(state.doc.lineAt(pos).number);
  const lineClass = (pos: number, cls: string) =>
    lineDecos.push(Decoration.line({ class: cls }).range(state.doc.lineAt(pos).from));
  const hide = (from: number, to: number) => {
    if (from < to && !isActive(from)) marks.push(hidden.range(from, to));
  };
  for (const { from, to } of view.visibleRanges) {
    for (let pos = from; pos <= to;) {
      const line = state.doc.lineAt(pos);
      if (!active.has(line.number)) lineClass(line.from, 'lp-rendered');
      pos = line.to + 1;
    }
    syntaxTree(state).iterate({
      from,
      to,
      enter: (node) => {
        const name = node.name;
        if (
          /^(HTMLBlock|HTMLTag|Table|LinkReference|DisplayMath|InlineMath|CommentBlock)$/.test(name)
        )
          return false;
        if (name === 'Paragraph' && node.to - node.from > LONG) return false;
        const heading = /^(?:ATXHeading|SetextHeading)(\d)$/.exec(name);
        if (heading) {
          // A setext heading's underline is a line of the heading too.
          for (let p = node.from; p <= node.to;) {
            const line = state.doc.lineAt(p);
            lineClass(line.from, `lp-heading lp-h${heading[1]}`);
            p = line.to + 1;
          }
          return;
        }
        switch (name) {
          case 'HeaderMark': {
            const parent = node.node.parent?.name ?? '';
            if (parent.startsWith('SetextHeading')) hide(state.doc.lineAt(node.from).from, node.to);
            else {
              let end = node.to;
              while (state.sliceDoc(end, end + 1) === ' ') end++;
              hide(node.from, end);
            }
            return;
          }
          case 'FencedCode':
          case 'CodeBlock': {
            for (let p = node.from; p <= node.to;) {
              const line = state.doc.lineAt(p);
              lineClass(line.from, 'lp-code-block');
              p = line.to + 1;
            }
            if (name === 'FencedCode') {
              const first = state.doc.lineAt(node.from);
              const last = state.doc.lineAt(node.to);
              hide(first.from, first.to);
              if (last.number !== first.number && /^\s*(`{3,}|~{3,})\s*$/.test(last.text))
                hide(last.from, last.to);
            }
            return false;
          }
          case 'StrongEmphasis':
            marks.push(Decoration.mark({ class: 'lp-strong' }).range(node.from, node.to));
            return;
          case 'Emphasis':
            marks.push(Decoration.mark({ class: 'lp-emphasis' }).range(node.from, node.to));
            return;
          case 'Strikethrough':
            marks.push(Decoration.mark({ class: 'lp-strike' }).range(node.from, node.to));
            return;
          case 'InlineCode':
            marks.push(Decoration.mark({ class: 'lp-inline-code' }).range(node.from, node.to));
            return;
          case 'EmphasisMark':
          case 'StrikethroughMark':
          case 'CodeMark':
            if (node.node.parent?.name !== 'FencedCode') hide(node.from, node.to);
            return;
          case 'Blockquote':
            for (let p = node.from; p <= node.to;) {
              const line = state.doc.lineAt(p);
              lineClass(line.from, 'lp-quote');
              p = line.to + 1;
            }
            return;
          case 'QuoteMark': {
            const end = state.sliceDoc(node.to, node.to + 1) === ' ' ? node.to + 1 : node.to;
            hide(node.from, end);
            return;
          }
          case 'HorizontalRule':
            if (!isActive(node.from)) {
              lineClass(node.from, 'lp-rule');
              hide(node.from, node.to);
            }
            return;
          case 'TaskMarker': {
            if (isActive(node.from)) return;
            const text = state.sliceDoc(node.from, node.to);
            const checked = /x/i.test(text);
            const widget = Decoration.replace({
              widget: new CheckboxWidget(checked, node.from, readOnly),
            });
            marks.push(widget.range(node.from, node.to));
            atoms.push(widget.range(node.from, node.to));
            if (checked) {
              const line = state.doc.lineAt(node.from);
              if (node.to < line.to)
                marks.push(Decoration.mark({ class: 'lp-task-done' }).range(node.to, line.to));
            }
            return;
          }
          case 'ListMark': {
            if (isActive(node.from)) return;
            const mark = state.sliceDoc(node.from, node.to);
            if (!/^[-*+]$/.test(mark)) return;
            const after = state.sliceDoc(node.to, node.to + 8);
            if (/^\s*\[[ xX]\]/.test(after)) {
              hide(node.from, node.to + 1);
            } else {
              const widget = Decoration.replace({ widget: new BulletWidget() });
              marks.push(widget.range(node.from, node.to));
              atoms.push(widget.range(node.from, node.to));
            }
            return;
          }
          case 'Image':
          case 'Link': {
            if (node.to - node.from > LONG || isActive(node.from)) return false;
            const urlNode = node.node.getChild('URL');
            const marksOf = node.node.getChildren('LinkMark');
            if (!urlNode || marksOf.length < 2) return false;
            const url = acceptedUrl(state.sliceDoc(urlNode.from, urlNode.to));
            if (!url) return false;
            const labelEnd = marksOf[1]!.from;
            const sameLine =
              state.doc.lineAt(node.from).number === state.doc.lineAt(node.to).number;
            if (name === 'Image') {
              if (!sameLine || url.startsWith('mailto:')) return false;
              const src = options.resolveImage ? options.resolveImage(url) : url;
              if (!src) return false;
              const alt = state.sliceDoc(marksOf[0]!.to, labelEnd);
              const widget = Decoration.replace({
                widget: new ImageWidget(src, alt, node.from, node.to),
              });
              marks.push(widget.range(node.from, node.to));
              atoms.push(widget.range(node.from, node.to));
              return false;
            }
            const textFrom = marksOf[0]!.to;
            if (labelEnd <= textFrom) return false;
            hide(node.from, textFrom);
            marks.push(
              Decoration.mark({
                class: 'lp-link',
                attributes: { title: url, 'data-href': url },
              }).range(textFrom, labelEnd),
            );
            hide(labelEnd, node.to);
            return false;
          }
          default:
            return;
        }
      },
    });
  }
  return {
    all: Decoration.set([...lineDecos, ...marks], true),
    atomic: Decoration.set(atoms, true),
  };
}

function linkAt(view: EditorView, pos: number): string | null {
  let found: string | null = null;
  syntaxTree(view.state).iterate({
    from: pos,
    to: pos,
    enter: (node) => {
      if (node.name !== 'Link') return;
      const url = node.node.getChild('URL');
      if (url) found = acceptedUrl(view.state.sliceDoc(url.from, url.to));
    },
  });
  return found;
}

/** The live-preview presentation, or nothing when off. */
export function livePreviewExtension(on: boolean, options: PreviewOptions): Extension {
  if (!on) return [];
  const plugin = ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      atomic: DecorationSet;
      constructor(view: EditorView) {
        ({ all: this.decorations, atomic: this.atomic } = build(view, options));
      }
      update(update: ViewUpdate) {
        if (
          update.docChanged ||
          update.selectionSet ||
          update.viewportChanged ||
          update.transactions.some((tr) => tr.reconfigured) ||
          syntaxTree(update.startState) !== syntaxTree(update.state)
        ) {
          ({ all: this.decorations, atomic: this.atomic } = build(update.view, options));
        }
      }
    },
    {
      decorations: (v) => v.decorations,
      provide: (p) =>
        EditorView.atomicRanges.of((view) => view.plugin(p)?.atomic ?? Decoration.none),
      eventHandlers: {
        mousedown(event) {
          if (!(event.ctrlKey || event.metaKey)) return false;
          const target = (event.target as HTMLElement).closest('.lp-link');
          const href = target?.getAttribute('data-href');
          if (!href || !options.openLink) return false;
          event.preventDefault();
          options.openLink(href);
          return true;
        },
      },
    },
  );
  return [
    plugin,
    // Above the standard key map, whose Mod-Enter would insert a blank line instead.
    Prec.high(
      keymap.of([
        {
          key: 'Mod-Enter',
          run: (view) => {
            const url = linkAt(view, view.state.selection.main.head);
            if (!url || !options.openLink) return false;
            options.openLink(url);
            return true;
          },
        },
      ]),
    ),
    // Over the source theme, which the configuration puts first.
    Prec.high(
      EditorView.theme({
        '.cm-content': { fontFamily: 'var(--editor-font-family, sans-serif)', lineHeight: '1.6' },
        '.lp-h1': { fontSize: '1.9em', fontWeight: '700' },
        '.lp-h2': { fontSize: '1.55em', fontWeight: '700' },
        '.lp-h3': { fontSize: '1.3em', fontWeight: '700' },
        '.lp-h4': { fontSize: '1.15em', fontWeight: '700' },
        '.lp-h5, .lp-h6': { fontSize: '1em', fontWeight: '700' },
        '.lp-strong': { fontWeight: '700' },
        '.lp-emphasis': { fontStyle: 'italic' },
        '.lp-strike, .lp-task-done': { textDecoration: 'line-through' },
        '.lp-task-done': { color: 'var(--text-secondary)' },
        '.lp-inline-code': { fontFamily: 'var(--font-mono, monospace)' },
        '.lp-link': { color: 'var(--accent)', textDecoration: 'underline', cursor: 'pointer' },
        '.lp-image img': { maxHeight: '360px', maxWidth: '100%' },
        '.lp-image-missing': {
          display: 'inline-block',
          border: '1px dashed var(--border-color)',
          padding: '8px',
        },
        '.lp-code-block': { fontFamily: 'var(--font-mono, monospace)' },
        '.lp-rule': { borderBottom: '1px solid var(--border-color)' },
      }),
    ),
  ];
}
