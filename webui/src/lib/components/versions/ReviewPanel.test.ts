// @vitest-environment jsdom
// The review panel as a person reads it: what shows when, the tabs by keyboard, the changes and
// the snapshot in both views.
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import ReviewPanel from './ReviewPanel.svelte';

const props = (over: Record<string, unknown> = {}) => ({
  text: '---\nid: a\n---\nline 1\nline 2 old\n',
  base: 'line 1\nline 2 new\n',
  stamp: 'Mar 4, 2025',
  loading: false,
  error: null,
  selected: true,
  mayRestore: true,
  onRetry: vi.fn(),
  onRestore: vi.fn(),
  renderMarkdown: (md: string) => `<p>${md}</p><script>alert(1)</script>`,
  ...over,
});

describe('ReviewPanel', () => {
  it.each([
    [{ loading: true, error: 'x' }, 'Loading version…'],
    [{ error: 'Could not load' }, 'Could not load'],
    [{ text: null }, 'Select a version to review.'],
  ])('shows %o as %s', (over, shown) => {
    render(ReviewPanel, props(over));
    expect(screen.getByText(shown)).toBeInTheDocument();
  });

  it('retries from the error', async () => {
    const p = props({ error: 'Broken' });
    render(ReviewPanel, p);
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(p.onRetry).toHaveBeenCalled();
  });

  it('shows the changes with totals, signs and line numbers', async () => {
    render(ReviewPanel, props());
    await screen.findByText('+1 −1 lines');
    const removed = screen.getByText('line 2 new').closest('.row')!;
    expect(removed.classList.contains('removed')).toBe(true);
    expect(removed.querySelector('[aria-label="Removed by restoring"]')!.textContent).toBe('−');
    expect(removed.querySelector('[aria-label="Current note line"]')!.textContent).toBe('2');
    expect(removed.querySelector('[aria-label="Snapshot line"]')!.textContent).toBe('');
    expect(screen.getByText('line 2 old').closest('.row')!.classList.contains('added')).toBe(true);
  });

  it('says there are no changes when only the metadata differs, and shows it', async () => {
    render(ReviewPanel, props({ base: 'same\n', text: '---\nid: a\n---\nsame' }));
    await screen.findByText('No content changes. Metadata is not restored.');
    const metadata = screen.getByText('Metadata (not restored)').closest('details')!;
    expect(metadata.open).toBe(false);
    expect(metadata.querySelector('pre')!.textContent).toBe('---\nid: a\n---\n');
    expect(screen.queryByText('No final newline')).toBeNull();
  });

  it('collapses long unchanged runs behind a count', async () => {
    const base = Array.from({ length: 20 }, (_, i) => `l${i}`).join('\n') + '\n';
    render(ReviewPanel, props({ base, text: base.replace('l10\n', 'changed\n') }));
    expect(await screen.findByText('6 unchanged lines')).toBeInTheDocument();
    expect(screen.getByText('7 unchanged lines').closest('details')!.open).toBe(false);
  });

  it('switches tabs with the arrow, Home and End keys and moves focus', async () => {
    render(ReviewPanel, props());
    const changes = screen.getByRole('tab', { name: 'Changes' });
    const snapshot = screen.getByRole('tab', { name: 'Snapshot' });
    expect(changes).toHaveAttribute('aria-selected', 'true');
    changes.focus();
    await fireEvent.keyDown(changes, { key: 'ArrowRight' });
    expect(snapshot).toHaveAttribute('aria-selected', 'true');
    expect(document.activeElement).toBe(snapshot);
    await fireEvent.keyDown(snapshot, { key: 'Home' });
    expect(changes).toHaveAttribute('aria-selected', 'true');
    await fireEvent.keyDown(changes, { key: 'End' });
    expect(snapshot).toHaveAttribute('aria-selected', 'true');
    await fireEvent.keyDown(snapshot, { key: 'ArrowLeft' });
    expect(document.activeElement).toBe(changes);
  });

  it('renders the snapshot inertly and shows its source read-only', async () => {
    const renderMarkdown = vi.fn((md: string) => `<p>${md}</p><script>alert(1)</script>`);
    render(ReviewPanel, props({ renderMarkdown }));
    expect(renderMarkdown).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('tab', { name: 'Snapshot' }));
    const preview = await screen.findByRole('region', { name: 'Snapshot preview' });
    await waitFor(() => expect(preview.querySelector('p')).not.toBeNull());
    expect(renderMarkdown).toHaveBeenCalledWith('line 1\nline 2 old\n');
    expect(preview.querySelector('script')).toBeNull();
    expect(
      screen.getByText(
        'Active or unsupported embedded content was blocked. View supplied HTML as text.',
      ),
    ).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('button', { name: 'View source' }));
    const source = screen.getByRole('textbox', { name: 'Snapshot Markdown, read-only' });
    expect(source).toHaveAttribute('readonly');
    expect((source as HTMLTextAreaElement).value).toBe('line 1\nline 2 old\n');
  });

  it('tells a conversion failure and points to the source view', async () => {
    const renderMarkdown = () => {
      throw new Error('bad table');
    };
    render(ReviewPanel, props({ renderMarkdown }));
    await fireEvent.click(screen.getByRole('tab', { name: 'Snapshot' }));
    expect(
      screen.getByText(
        'Could not render this snapshot: bad table View source to inspect the stored body.',
      ),
    ).toBeInTheDocument();
  });

  it.each([
    [true, false],
    [false, true],
  ])('restore button with may-restore %s is disabled: %s', (mayRestore, disabled) => {
    const p = props({ mayRestore });
    render(ReviewPanel, p);
    const button = screen.getByRole('button', { name: 'Restore this version' });
    expect((button as HTMLButtonElement).disabled).toBe(disabled);
    button.click();
    expect(p.onRestore).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });
});
