// The month grid of the daily view.
import { fireEvent, render, screen } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import DailyCalendar from './DailyCalendar.svelte';

function grid(weekStart: string, onpick = vi.fn(), onmonth = vi.fn()) {
  // September 2024 starts on a Sunday.
  return render(DailyCalendar, {
    year: 2024,
    month: 8,
    dates: new Set(['2024-09-03']),
    activePath: '/v/Daily/2024-09-05.md',
    weekStart,
    onpick,
    onmonth,
  });
}

describe('DailyCalendar', () => {
  it.each([
    ['sunday', 0],
    ['monday', 6],
  ])('a month starting on Sunday has %s week start → %d blanks', (weekStart, blanks) => {
    const { container } = grid(weekStart);
    expect(container.querySelectorAll('.day.blank')).toHaveLength(blanks);
  });

  it('marks the days with a note and the open one, and opens a clicked day', async () => {
    const onpick = vi.fn();
    const { container } = grid('monday', onpick);
    expect(container.querySelector('[data-date="2024-09-03"]')).toHaveClass('has-note');
    expect(container.querySelector('[data-date="2024-09-05"]')).toHaveClass('active');
    await fireEvent.click(container.querySelector('[data-date="2024-09-10"]')!);
    expect(onpick).toHaveBeenCalledWith('2024-09-10');
  });

  it('steps across the turn of the year', async () => {
    const onmonth = vi.fn();
    render(DailyCalendar, {
      year: 2024,
      month: 0,
      dates: new Set<string>(),
      activePath: null,
      weekStart: 'monday',
      onpick: vi.fn(),
      onmonth,
    });
    await fireEvent.click(screen.getByRole('button', { name: 'Previous month' }));
    expect(onmonth).toHaveBeenCalledWith(2023, 11);
  });
});
