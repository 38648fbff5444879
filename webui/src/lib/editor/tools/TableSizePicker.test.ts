// The table-size grid both the toolbar and the `/table` popup draw: what hovering, focusing and
// clicking a cell show and pick.
import { expect, test, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import TableSizePicker from './TableSizePicker.svelte';

function cell(container: HTMLElement, row: number, col: number): HTMLElement {
  const rows = container.querySelectorAll('.table-grid-row');
  return rows[row - 1]!.querySelectorAll<HTMLElement>('.table-cell')[col - 1]!;
}

test.each([
  ['mouseEnter', 3, 4],
  ['focus', 8, 10],
  ['mouseEnter', 1, 1],
] as const)(
  '%s on cell %i x %i shows that size and marks the cells inside it',
  async (how, r, c) => {
    const onpick = vi.fn();
    const { container } = render(TableSizePicker, {
      props: { size: { rows: 0, cols: 0 }, emptyLabel: 'Pick a size', onpick },
    });
    expect(container.querySelector('.table-size-label')?.textContent?.trim()).toBe('Pick a size');
    expect(container.querySelectorAll('.table-cell')).toHaveLength(80);
    await fireEvent[how](cell(container, r, c));
    await tick();
    expect(container.querySelector('.table-size-label')?.textContent?.trim()).toBe(`${r} x ${c}`);
    expect(container.querySelectorAll('.table-cell.on')).toHaveLength(r * c);
    expect(cell(container, r, c).classList.contains('on')).toBe(true);
    if (c < 10) expect(cell(container, r, c + 1).classList.contains('on')).toBe(false);
    expect(onpick).not.toHaveBeenCalled();
  },
);

test('clicking a cell picks its size, and a size set by the owner shows', async () => {
  const onpick = vi.fn();
  const { container, rerender } = render(TableSizePicker, {
    props: { size: { rows: 2, cols: 5 }, emptyLabel: 'Pick a size', onpick },
  });
  expect(container.querySelector('.table-size-label')?.textContent?.trim()).toBe('2 x 5');
  expect(container.querySelectorAll('.table-cell.on')).toHaveLength(10);
  await fireEvent.click(cell(container, 4, 2));
  expect(onpick).toHaveBeenCalledExactlyOnceWith({ rows: 4, cols: 2 });
  await rerender({ size: { rows: 6, cols: 1 }, emptyLabel: 'Pick a size', onpick });
  expect(container.querySelectorAll('.table-cell.on')).toHaveLength(6);
});
