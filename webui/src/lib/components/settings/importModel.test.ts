import { describe, expect, it } from 'vitest';
import { importOutcome, reportLines } from './importModel';

describe('importOutcome', () => {
  it('reads counts, treating missing ones as 0, and the lists of notes left alone', () => {
    const outcome = importOutcome(
      {
        success: true,
        links_converted: 4,
        invalid_frontmatter: ['Broken.md', 7 as unknown as string],
      } as never,
      'Import failed',
    );
    expect(outcome).toEqual({
      report: {
        filesConverted: 0,
        linksConverted: 4,
        frontmatterNormalized: 0,
        syntaxConverted: 0,
        attachmentsMoved: 0,
        invalidFrontmatter: ['Broken.md'],
        tooLarge: [],
        attachmentsKept: [],
      },
    });
  });

  it.each([
    [{ success: false, error: 'Scanning /v: denied' }, 'Scanning /v: denied'],
    [{ success: false }, 'Import failed'],
    [{ success: false, error: '' }, 'Import failed'],
  ] as const)('gives the error of %j', (payload, text) => {
    expect(importOutcome(payload, 'Import failed')).toEqual({ error: text });
  });
});

describe('reportLines', () => {
  const base = {
    filesConverted: 9,
    linksConverted: 0,
    frontmatterNormalized: 0,
    syntaxConverted: 0,
    attachmentsMoved: 0,
    invalidFrontmatter: [],
    tooLarge: [],
    attachmentsKept: [],
  };

  it('shows nothing when all four counts are 0, whatever files_converted says', () => {
    expect(reportLines(base)).toEqual([]);
  });

  it('lists the non-zero counts in their fixed order', () => {
    expect(
      reportLines({ ...base, attachmentsMoved: 2, frontmatterNormalized: 1, syntaxConverted: 3 }),
    ).toEqual([
      { key: 'ui.normalized_frontmatter_in_notes', value: 1 },
      { key: 'ui.converted_obsidian_syntax_highlights_comments_in_notes', value: 3 },
      { key: 'ui.moved_attachments_to_orvelle_attachments', value: 2 },
    ]);
  });
});
