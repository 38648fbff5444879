import { render, screen } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import { LayerStack } from './layers';
import StatusLine from './StatusLine.svelte';

describe('LayerStack', () => {
  it('closes the innermost layer first and forgets a layer closed otherwise', () => {
    const stack = new LayerStack();
    const outer = vi.fn();
    const middle = vi.fn();
    const inner = vi.fn();
    stack.push(outer);
    const forgetMiddle = stack.push(middle);
    stack.push(inner);
    expect(stack.closeInnermost()).toBe(true);
    expect(inner).toHaveBeenCalledTimes(1);
    forgetMiddle();
    expect(stack.closeInnermost()).toBe(true);
    expect(middle).not.toHaveBeenCalled();
    expect(outer).toHaveBeenCalledTimes(1);
    expect(stack.closeInnermost()).toBe(false);
  });
});

describe('StatusLine', () => {
  it.each([
    ['success', 'status'],
    ['info', 'status'],
    ['error', 'alert'],
  ] as const)('shows a %s outcome with role %s', (type, role) => {
    render(StatusLine, { status: { type, text: 'Imported 3 notes' } });
    const box = screen.getByRole(role);
    expect(box).toHaveClass('import-result', type);
    expect(box).toHaveTextContent('Imported 3 notes');
  });

  it('shows nothing without an outcome', () => {
    const { container } = render(StatusLine, { status: null });
    expect(container.querySelector('.import-result')).toBeNull();
  });
});
