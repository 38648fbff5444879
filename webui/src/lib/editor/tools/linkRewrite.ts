// Points the links of an unsaved draft at notes the core just renamed or moved, the same way
// the core rewrote the file on disk, so the draft saves without undoing that rewrite.
import type { LinkRename } from '$lib/events';

const lower = (text: string) => text.toLowerCase();
const slashes = (text: string) => text.replace(/\\/g, '/');
const lastSegment = (ref: string) => ref.slice(ref.lastIndexOf('/') + 1);
const folderOf = (ref: string) => {
  const slash = ref.lastIndexOf('/');
  return slash < 0 ? '' : ref.slice(0, slash);
};
const endsWithMd = (name: string) => name.length > 3 && lower(name.slice(-3)) === '.md';

/** What a pass looks up; built once per event. */
export class RenameRules {
  private byRef = new Map<string, LinkRename>();

  constructor(readonly renames: readonly LinkRename[]) {
    // The later of two equal references wins, as in the core.
    for (const rule of renames) this.byRef.set(lower(rule.old_ref), rule);
  }

  find(reference: string): LinkRename | undefined {
    return this.byRef.get(lower(reference));
  }

  titleRule(stem: string): LinkRename | undefined {
    const key = lower(stem);
    return this.renames.find(
      (r) => r.title_rules && r.old_title !== null && lower(r.old_title) === key,
    );
  }

  byName(stem: string): LinkRename | undefined {
    const key = lower(stem);
    return this.renames.find(
      (r) =>
        r.file_rules &&
        lower(lastSegment(r.old_ref)) === key &&
        lastSegment(r.old_ref) !== lastSegment(r.new_ref),
    );
  }

  /** The rename whose old title is exactly `text` and whose title changed. */
  textRule(text: string): LinkRename | undefined {
    return this.renames.find(
      (r) => r.old_title !== null && r.old_title === text && r.new_title !== r.old_title,
    );
  }
}

const isBlank = (text: string) => text.trim() === '';
const fitsWikiTarget = (target: string) => !isBlank(target) && !/[[\]|#^\n\r]/.test(target);
const fitsTitleTarget = (title: string) =>
  fitsWikiTarget(title) && !/[/\\]/.test(title) && !endsWithMd(title);
/** Link texts end at "]" and a line break; a final "\" would escape the bracket. */
export const fitsLinkText = (text: string) => !/[[\]\n\r]/.test(text) && !text.endsWith('\\');

/** A wiki target after the renames, or null when no rename applies. */
export function rewriteWikiTarget(
  target: string,
  shown: string | null,
  rules: RenameRules,
): { target: string; shown: string | null } | null {
  const cut = target.search(/[#^]/);
  const name = cut < 0 ? target : target.slice(0, cut);
  const suffix = cut < 0 ? '' : target.slice(cut);
  // "#…" and "^…" alone point into the same note.
  if (name === '') return null;
  const extension = endsWithMd(name) ? name.slice(-3) : '';
  const stem = extension ? name.slice(0, -3) : name;

  let rule: LinkRename | undefined;
  let reference = '';
  const titled = rules.titleRule(stem);
  if (titled?.new_title && fitsTitleTarget(titled.new_title)) {
    rule = titled;
    reference = titled.new_title;
  }
  if (!rule) {
    const found = rules.find(slashes(stem));
    if (
      found &&
      found.old_ref !== found.new_ref &&
      (found.old_ref.includes('/') ||
        (found.file_rules && lastSegment(found.old_ref) !== lastSegment(found.new_ref))) &&
      fitsWikiTarget(found.new_ref)
    ) {
      rule = found;
      reference = found.new_ref;
    }
  }
  if (!rule) return null;
  let nextShown = shown;
  if (
    shown !== null &&
    rule.old_title !== null &&
    rule.new_title !== null &&
    shown === rule.old_title &&
    rule.old_title !== rule.new_title &&
    fitsLinkText(rule.new_title)
  ) {
    nextShown = rule.new_title;
  }
  return { target: reference + extension + suffix, shown: nextShown };
}

function normalize(path: string): string | null {
  const kept: string[] = [];
  for (const segment of path.split('/')) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') {
      if (kept.length === 0) return null;
      kept.pop();
    } else kept.push(segment);
  }
  return kept.join('/');
}

function relativePrefix(source: string, target: string): string {
  const from = source.split('/').filter(Boolean);
  const to = target.split('/').filter(Boolean);
  let common = 0;
  while (common < from.length && common < to.length && from[common] === to[common]) common += 1;
  return (
    '../'.repeat(from.length - common) +
    to
      .slice(common)
      .map((s) => `${s}/`)
      .join('')
  );
}

function decode(text: string): string {
  if (!text.includes('%')) return text;
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

const escapeByte = (c: string) => `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')}`;

function encodePath(path: string, angle: boolean): string {
  // Inside brackets only what would end them or start the fragment, and "%" before two hex
  // digits (it would read back as an escape), need escaping.
  if (angle) return path.replace(/[#<>]|%(?=[0-9A-Fa-f]{2})/g, escapeByte);
  return path.replace(/[\t #%()<>]/g, escapeByte);
}

/**
 * A Markdown link address after the renames, or null when none applies. `base` is the
 * linking note's folder, vault-relative, "" at the root.
 */
export function rewriteLinkAddress(
  address: string,
  base: string,
  rules: RenameRules,
): string | null {
  let destination = address;
  const angle = destination.startsWith('<') && destination.endsWith('>') && destination.length >= 2;
  if (angle) destination = destination.slice(1, -1);
  if (destination === '' || destination.startsWith('#')) return null;
  if (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(destination)) return null;
  const hash = destination.indexOf('#');
  const path = hash < 0 ? destination : destination.slice(0, hash);
  const fragment = hash < 0 ? '' : destination.slice(hash);

  const slash = path.lastIndexOf('/');
  const folderPart = slash < 0 ? '' : path.slice(0, slash + 1);
  const filePart = slash < 0 ? path : path.slice(slash + 1);
  if (!endsWithMd(filePart)) return null;
  const extension = filePart.slice(-3);
  const decodedName = decode(filePart);
  const stem = endsWithMd(decodedName) ? decodedName.slice(0, -3) : decodedName;
  const folder = slashes(decode(folderPart));
  const join = (dir: string) => (dir ? `${dir}/${stem}` : stem);

  let kind: 'relative' | 'root' | 'bare' = 'relative';
  let rule: LinkRename | undefined;
  if (folder !== '') {
    if (!folder.startsWith('/')) {
      const resolved = normalize(`${base}/${folder}`);
      if (resolved !== null) rule = rules.find(join(resolved));
    }
    if (!rule) {
      const rooted = normalize(folder);
      if (rooted !== null) {
        rule = rules.find(join(rooted));
        kind = 'root';
      }
    }
  } else {
    rule = rules.find(join(base));
    if (!rule) {
      rule = rules.byName(stem);
      kind = 'bare';
    }
  }
  if (!rule || rule.old_ref === rule.new_ref) return null;

  const newFile = encodePath(lastSegment(rule.new_ref), angle) + extension;
  const newRefFolder = folderOf(rule.new_ref);
  let newFolder = '';
  if (lower(folderOf(rule.old_ref)) === lower(newRefFolder)) newFolder = folderPart;
  else if (kind === 'relative') newFolder = encodePath(relativePrefix(base, newRefFolder), angle);
  else if (kind === 'root') {
    if (folder.startsWith('/')) newFolder = '/';
    if (newRefFolder) newFolder += `${encodePath(newRefFolder, angle)}/`;
  }
  const out = newFolder + newFile + fragment;
  return angle ? `<${out}>` : out;
}

interface Stretch {
  from: number;
  to: number;
}

function fenceLine(line: string): { mark: string; run: number; rest: string } | null {
  let indent = 0;
  while (indent < line.length && indent < 4 && line[indent] === ' ') indent += 1;
  if (indent > 3) return null;
  const mark = line[indent];
  if (mark !== '`' && mark !== '~') return null;
  let end = indent;
  while (line[end] === mark) end += 1;
  const run = end - indent;
  if (run < 3) return null;
  const rest = line.slice(end);
  if (mark === '`' && rest.includes('`')) return null;
  return { mark, run, rest };
}

function lineStretches(text: string, from: number, contentEnd: number, to: number, out: Stretch[]) {
  const push = (a: number, b: number) => {
    if (a < b) out.push({ from: a, to: b });
  };
  const line = text.slice(from, contentEnd);
  if (!line.includes('`')) return push(from, to);
  const runs: { start: number; length: number }[] = [];
  for (const match of line.matchAll(/`+/g))
    runs.push({ start: match.index, length: match[0].length });
  let piece = 0;
  for (let r = 0; r < runs.length;) {
    const open = runs[r]!;
    let close = r + 1;
    while (close < runs.length && runs[close]!.length !== open.length) close += 1;
    const closing = runs[close];
    if (!closing) {
      r += 1; // an unclosed run is plain text
      continue;
    }
    push(from + piece, from + open.start);
    piece = closing.start + closing.length;
    r = close + 1;
  }
  push(from + piece, to);
}

/** The ranges of the text outside fenced code blocks and inline code spans, one line at most each. */
export function editableStretches(text: string): Stretch[] {
  const out: Stretch[] = [];
  let fence: { mark: string; run: number } | null = null;
  let pos = 0;
  while (pos < text.length) {
    const newline = text.indexOf('\n', pos);
    const end = newline < 0 ? text.length : newline + 1;
    let contentEnd = end;
    while (contentEnd > pos && (text[contentEnd - 1] === '\n' || text[contentEnd - 1] === '\r')) {
      contentEnd -= 1;
    }
    const found = fenceLine(text.slice(pos, contentEnd));
    if (fence) {
      if (found && found.mark === fence.mark && found.run >= fence.run && isBlank(found.rest)) {
        fence = null;
      }
    } else if (found) fence = { mark: found.mark, run: found.run };
    else lineStretches(text, pos, contentEnd, end, out);
    pos = end;
  }
  return out;
}

const WIKI = /\[\[([^[\]\n]+?)\]\]/g;
const MARKDOWN = /\[([^[\]\n]*)\]\((<[^<>\n]*>|(?:[^\s()<>]|\([^\s()<>]*\))+)([^)\n]*)\)/g;

function wikiEdit(inner: string, rules: RenameRules): string | null {
  let target = inner;
  let separator = '';
  let shown: string | null = null;
  const pipe = inner.indexOf('|');
  if (pipe >= 0) {
    const escaped = pipe > 0 && inner[pipe - 1] === '\\';
    target = inner.slice(0, escaped ? pipe - 1 : pipe);
    separator = escaped ? '\\|' : '|';
    shown = inner.slice(pipe + 1);
  }
  const next = rewriteWikiTarget(target, shown, rules);
  if (!next) return null;
  let alias = shown;
  // A new title with "|" cannot follow an escaped separator: it would split the alias.
  if (next.shown !== shown && !(separator === '\\|' && next.shown?.includes('|')))
    alias = next.shown;
  return alias === null ? `[[${next.target}]]` : `[[${next.target}${separator}${alias}]]`;
}

function markdownEdit(
  label: string,
  address: string,
  rest: string,
  base: string,
  rules: RenameRules,
): string | null {
  const next = rewriteLinkAddress(address, base, rules);
  if (next === null) return null;
  const titled = rules.textRule(label);
  const text = titled?.new_title && fitsLinkText(titled.new_title) ? titled.new_title : label;
  return `[${text}](${next}${rest})`;
}

interface Edit {
  from: number;
  to: number;
  text: string;
}

/** The edits that point the links of `text` outside code at their new places, in text order. */
export function linkEdits(text: string, renames: readonly LinkRename[], base: string): Edit[] {
  const rules = new RenameRules(renames);
  const edits: Edit[] = [];
  for (const { from, to } of editableStretches(text)) {
    const piece = text.slice(from, to);
    if (piece.includes('[[')) {
      for (const match of piece.matchAll(WIKI)) {
        const next = wikiEdit(match[1] ?? '', rules);
        if (next !== null && next !== match[0]) {
          edits.push({
            from: from + match.index,
            to: from + match.index + match[0].length,
            text: next,
          });
        }
      }
    }
    if (piece.includes('](')) {
      for (const match of piece.matchAll(MARKDOWN)) {
        const next = markdownEdit(match[1] ?? '', match[2] ?? '', match[3] ?? '', base, rules);
        if (next !== null && next !== match[0]) {
          edits.push({
            from: from + match.index,
            to: from + match.index + match[0].length,
            text: next,
          });
        }
      }
    }
  }
  edits.sort((a, b) => a.from - b.from);
  const kept: Edit[] = [];
  let end = 0;
  for (const edit of edits) {
    // An edit overlapping the one before it is dropped.
    if (edit.from < end) continue;
    kept.push(edit);
    end = edit.to;
  }
  return kept;
}

/** `text` with `linkEdits` applied. */
export function rewriteTextLinks(
  text: string,
  renames: readonly LinkRename[],
  base: string,
): string {
  const edits = linkEdits(text, renames, base);
  if (edits.length === 0) return text;
  let out = '';
  let copied = 0;
  for (const edit of edits) {
    out += text.slice(copied, edit.from) + edit.text;
    copied = edit.to;
  }
  return out + text.slice(copied);
}
