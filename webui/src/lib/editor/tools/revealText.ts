// Finding a target handed in from outside in the open note's text: a search hit's passage
// (with its context before and after) or a task line of the task list.
import type { SearchMatch } from '$lib/records';

/** A range of a text, in UTF-16 units. */
export interface TextRange {
  from: number;
  to: number;
}

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

/** The target is shaped as the index gives it: whole offsets matching the passage's length. */
export function validPassage(target: SearchMatch): boolean {
  const { start, end, text, before, after } = target;
  if (!Number.isInteger(start) || !Number.isInteger(end)) return false;
  if (start < before.length || end <= start || end - start !== text.length) return false;
  return ![text, before, after].some((part) => LONE_SURROGATE.test(part));
}

/**
 * Where the passage lies in `text`: at its offsets when the context is there, else the only
 * place holding context and passage (CR LF read as LF); null when none or several.
 */
export function locatePassage(text: string, target: SearchMatch): TextRange | null {
  if (!validPassage(target)) return null;
  const { start, end, before, after } = target;
  const needle = before + target.text + after;
  if (text.startsWith(needle, start - before.length)) return { from: start, to: end };
  // Search the text with every CR of a CR LF left out, then map back.
  const kept: number[] = [];
  let flat = '';
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '\r' && text[i + 1] === '\n') continue;
    kept.push(i);
    flat += text[i];
  }
  kept.push(text.length);
  const flatNeedle = needle.replace(/\r\n/g, '\n');
  const flatBefore = before.replace(/\r\n/g, '\n').length;
  const flatText = target.text.replace(/\r\n/g, '\n').length;
  if (!flatNeedle) return null;
  const at = flat.indexOf(flatNeedle);
  if (at < 0 || flat.indexOf(flatNeedle, at + 1) >= 0) return null;
  const from = kept[at + flatBefore]!;
  return { from, to: flatText ? kept[at + flatBefore + flatText - 1]! + 1 : from };
}

/** How a body is shown with its title heading hidden: the cut-out part of the body. */
export interface HiddenRegion {
  from: number;
  length: number;
}

/** The part of `body` that is missing from `shown` (the body without its title heading). */
export function hiddenRegion(body: string, shown: string): HiddenRegion | null {
  const length = body.length - shown.length;
  if (length <= 0) return null;
  let from = 0;
  while (from < shown.length && body[from] === shown[from]) from++;
  return { from, length };
}

/** A body range in the shown text; null when it lies in the hidden heading. */
export function shownRange(range: TextRange, region: HiddenRegion | null): TextRange | null {
  if (!region) return range;
  const cutEnd = region.from + region.length;
  if (range.to <= region.from) return range;
  if (range.from >= cutEnd)
    return { from: range.from - region.length, to: range.to - region.length };
  return null;
}

/** A task line as the task list reads them. */
export const TASK_LINE = /^\s*[-*]\s\[[ xX]\]\s+.+?\s*$/u;
/** The task lines the rich editor shows as task items. */
export const RICH_TASK_LINE = /^\s*-\s\[(?:x| )\]\s+.+?\s*$/u;

/** A task row as the task list hands it over. */
export interface TaskRef {
  line: number;
  raw_line: string;
}

function bodyLines(text: string): string[] {
  const lines = text.split('\n').map((line) => line.replace(/\r$/, ''));
  if (text.endsWith('\n')) lines.pop();
  return lines;
}

/** The task's ordinals among the task lines: every kind (text editor), `-` with x or space (rich). */
export function taskOrdinals(
  text: string,
  task: TaskRef,
): { source: number; rich: number | null } | null {
  const lines = bodyLines(text);
  const wanted = task.raw_line.replace(/\r$/, '');
  let index = -1;
  if (lines[task.line] === wanted) index = task.line;
  else {
    const found = lines.flatMap((line, i) => (line === wanted ? [i] : []));
    if (found.length === 1) index = found[0]!;
  }
  if (index < 0 || !TASK_LINE.test(wanted)) return null;
  let source = 0;
  let rich = 0;
  for (let i = 0; i < index; i++) {
    if (TASK_LINE.test(lines[i]!)) source++;
    if (RICH_TASK_LINE.test(lines[i]!)) rich++;
  }
  return { source, rich: RICH_TASK_LINE.test(wanted) ? rich : null };
}

/** The range of the task line with this ordinal in a text; null when there are fewer. */
export function taskLineRange(text: string, ordinal: number): TextRange | null {
  let seen = 0;
  let offset = 0;
  for (const line of text.split('\n')) {
    const bare = line.replace(/\r$/, '');
    if (TASK_LINE.test(bare)) {
      if (seen === ordinal) return { from: offset, to: offset + bare.length };
      seen++;
    }
    offset += line.length + 1;
  }
  return null;
}

/** How many times `needle` occurs in `text` before `limit`. */
export function occurrencesBefore(text: string, needle: string, limit: number): number {
  if (!needle) return 0;
  let count = 0;
  for (let at = text.indexOf(needle); at >= 0 && at < limit; at = text.indexOf(needle, at + 1))
    count++;
  return count;
}
