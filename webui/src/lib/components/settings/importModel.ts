// What the Import tab shows of a finished conversion, worked out without drawing anything.
import type { ImportDoneEvent } from '$lib/events';

/** The counts and lists a successful run reports; a missing count reads as 0. */
export interface ImportReport {
  filesConverted: number;
  linksConverted: number;
  frontmatterNormalized: number;
  syntaxConverted: number;
  attachmentsMoved: number;
  invalidFrontmatter: string[];
  tooLarge: string[];
  /** Files left where they were because an unchanged note still links to them. */
  attachmentsKept: string[];
}

/** One line of the report: its catalogue key and the value it shows. */
export interface ReportLine {
  key: string;
  value: number;
}

/** The outcome of one `import-done`: a report, or the error text to show. */
export type ImportOutcome = { report: ImportReport } | { error: string };

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function paths(value: unknown): string[] {
  return Array.isArray(value)
    ? value.filter((item): item is string => typeof item === 'string')
    : [];
}

/** Reads an `import-done` payload; `fallback` is the text of a failure that carries none. */
export function importOutcome(payload: ImportDoneEvent, fallback: string): ImportOutcome {
  if (!payload.success) {
    const error =
      typeof payload.error === 'string' && payload.error !== '' ? payload.error : fallback;
    return { error };
  }
  return {
    report: {
      filesConverted: count(payload.files_converted),
      linksConverted: count(payload.links_converted),
      frontmatterNormalized: count(payload.frontmatter_normalized),
      syntaxConverted: count(payload.syntax_converted),
      attachmentsMoved: count(payload.attachments_moved),
      invalidFrontmatter: paths(payload.invalid_frontmatter),
      tooLarge: paths(payload.too_large),
      attachmentsKept: paths(payload.attachments_kept),
    },
  };
}

/** The count lines, in their order, each only when its count is not 0. */
export function reportLines(report: ImportReport): ReportLine[] {
  const lines: ReportLine[] = [
    { key: 'ui.normalized_frontmatter_in_notes', value: report.frontmatterNormalized },
    { key: 'ui.converted_wiki_links_to_markdown', value: report.linksConverted },
    {
      key: 'ui.converted_obsidian_syntax_highlights_comments_in_notes',
      value: report.syntaxConverted,
    },
    { key: 'ui.moved_attachments_to_orvelle_attachments', value: report.attachmentsMoved },
  ];
  return lines.filter((line) => line.value !== 0);
}
