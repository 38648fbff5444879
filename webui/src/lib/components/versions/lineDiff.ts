// Line comparison of the current note with a version, as the review panel shows it: Myers'
// difference over lines with a bounded edit length, a prefix/suffix fallback past the bound, and
// the rows and collapsible runs of unchanged lines around each change.

export const MAX_EDIT_LENGTH = 1000;
export const CONTEXT_LINES = 3;

export type RowKind = 'added' | 'removed' | 'unchanged';

interface Part {
  kind: RowKind;
  lines: string[];
}

export interface DiffRow {
  kind: RowKind;
  text: string;
  /** Line number in the current note; none for added rows. */
  baseLine: number | null;
  /** Line number in the version; none for removed rows. */
  versionLine: number | null;
  newline: boolean;
}

export interface DiffChunk {
  collapsed: boolean;
  rows: DiffRow[];
}

export interface LineDiff {
  chunks: DiffChunk[];
  /** Rows only the version has: restoring adds them. */
  added: number;
  /** Rows only the current text has: restoring removes them. */
  removed: number;
}

/** No leading or trailing line breaks, then one LF unless empty. */
export function normaliseForDiff(text: string): string {
  const trimmed = text.replace(/^(?:\r?\n)+/, '').replace(/(?:\r?\n)+$/, '');
  return trimmed === '' ? '' : `${trimmed}\n`;
}

/** Lines with their terminators, CRLF read as LF. */
export function splitLines(text: string): string[] {
  const unified = text.replace(/\r\n/g, '\n');
  const lines: string[] = [];
  let start = 0;
  for (let i = unified.indexOf('\n'); i >= 0; i = unified.indexOf('\n', start)) {
    lines.push(unified.slice(start, i + 1));
    start = i + 1;
  }
  if (start < unified.length) lines.push(unified.slice(start));
  return lines;
}

function push(parts: Part[], kind: RowKind, line: string): void {
  const last = parts[parts.length - 1];
  if (last && last.kind === kind) last.lines.push(line);
  else parts.push({ kind, lines: [line] });
}

/** Myers' shortest edit script, or null when it needs more than `maxEdits` edits. */
export function myersParts(a: string[], b: string[], maxEdits: number): Part[] | null {
  const n = a.length;
  const m = b.length;
  const max = Math.min(n + m, maxEdits);
  const offset = max + 1;
  const v = new Int32Array(2 * max + 3);
  const trace: Int32Array[] = [];
  let found = -1;
  for (let d = 0; d <= max && found < 0; d++) {
    trace.push(v.slice());
    for (let k = -d; k <= d; k += 2) {
      let x: number =
        k === -d || (k !== d && v[offset + k - 1]! < v[offset + k + 1]!)
          ? v[offset + k + 1]!
          : v[offset + k - 1]! + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) return null;
  // Walk back through the saved frontiers, collecting the script from its end.
  const reversed: { kind: RowKind; line: string }[] = [];
  let x = n;
  let y = m;
  for (let d = found; d > 0; d--) {
    const before = trace[d]!;
    const k = x - y;
    const down = k === -d || (k !== d && before[offset + k - 1]! < before[offset + k + 1]!);
    const prevK = down ? k + 1 : k - 1;
    const prevX = before[offset + prevK]!;
    const prevY = prevX - prevK;
    while (x > prevX && y > prevY) {
      y--;
      reversed.push({ kind: 'unchanged', line: a[--x]! });
    }
    if (down) reversed.push({ kind: 'added', line: b[--y]! });
    else reversed.push({ kind: 'removed', line: a[--x]! });
  }
  while (x > 0 && y > 0) {
    y--;
    reversed.push({ kind: 'unchanged', line: a[--x]! });
  }
  const parts: Part[] = [];
  for (let i = reversed.length - 1; i >= 0; i--) push(parts, reversed[i]!.kind, reversed[i]!.line);
  return parts;
}

/** Common leading and trailing lines, everything between as removed then added. */
export function fallbackParts(a: string[], b: string[]): Part[] {
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (
    tail < a.length - head &&
    tail < b.length - head &&
    a[a.length - 1 - tail] === b[b.length - 1 - tail]
  ) {
    tail++;
  }
  const parts: Part[] = [];
  const add = (kind: RowKind, lines: string[]) => {
    for (const line of lines) push(parts, kind, line);
  };
  add('unchanged', a.slice(0, head));
  add('removed', a.slice(head, a.length - tail));
  add('added', b.slice(head, b.length - tail));
  add('unchanged', a.slice(a.length - tail));
  return parts;
}

function row(kind: RowKind, line: string, baseLine: number | null, versionLine: number | null) {
  const newline = line.endsWith('\n');
  return { kind, text: newline ? line.slice(0, -1) : line, baseLine, versionLine, newline };
}

/** The rows and chunks of the comparison of `base` (current) with `version`. */
export function diffLines(base: string, version: string, maxEdits = MAX_EDIT_LENGTH): LineDiff {
  const a = splitLines(normaliseForDiff(base));
  const b = splitLines(normaliseForDiff(version));
  const parts = myersParts(a, b, maxEdits) ?? fallbackParts(a, b);
  const chunks: DiffChunk[] = [];
  const emit = (collapsed: boolean, r: DiffRow) => {
    const last = chunks[chunks.length - 1];
    if (last && last.collapsed === collapsed) last.rows.push(r);
    else chunks.push({ collapsed, rows: [r] });
  };
  let baseLine = 1;
  let versionLine = 1;
  let added = 0;
  let removed = 0;
  parts.forEach((part, index) => {
    const only = parts.length === 1;
    const lead = index === 0 && !only ? 0 : CONTEXT_LINES;
    const trail = index === parts.length - 1 && !only ? 0 : CONTEXT_LINES;
    const collapsible = part.kind === 'unchanged' && part.lines.length > lead + trail;
    part.lines.forEach((line, i) => {
      const hidden = collapsible && i >= lead && i < part.lines.length - trail;
      if (part.kind === 'added') {
        added++;
        emit(hidden, row('added', line, null, versionLine++));
      } else if (part.kind === 'removed') {
        removed++;
        emit(hidden, row('removed', line, baseLine++, null));
      } else {
        emit(hidden, row('unchanged', line, baseLine++, versionLine++));
      }
    });
  });
  return { chunks, added, removed };
}
