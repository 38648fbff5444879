// The tag input's keys as a person presses them.
import { fireEvent, render, screen } from '@testing-library/svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { tags } from '$lib/stores';
import TagInput from './TagInput.svelte';

beforeEach(() =>
  tags.set([
    ['archive', 2],
    ['art', 1],
    ['car', 1],
  ]),
);

describe('TagInput', () => {
  it('submits the typed text as typed and never an empty one', async () => {
    const onsubmit = vi.fn();
    render(TagInput, { onsubmit });
    const field = screen.getByRole('textbox');
    await fireEvent.keyDown(field, { key: 'Enter' });
    expect(onsubmit).not.toHaveBeenCalled();
    await fireEvent.input(field, { target: { value: ' New Tag ' } });
    await fireEvent.keyDown(field, { key: 'Enter' });
    expect(onsubmit).toHaveBeenCalledWith(' New Tag ');
    expect(field).toHaveValue('');
  });

  it('fills the field on Tab and submits the filled text on Enter', async () => {
    const onsubmit = vi.fn();
    render(TagInput, { onsubmit });
    const field = screen.getByRole('textbox');
    await fireEvent.input(field, { target: { value: 'ar' } });
    await fireEvent.keyDown(field, { key: 'ArrowDown' });
    await fireEvent.keyDown(field, { key: 'Tab' });
    expect(field).toHaveValue('archive');
    expect(onsubmit).not.toHaveBeenCalled();
    await fireEvent.keyDown(field, { key: 'Enter' });
    expect(onsubmit).toHaveBeenCalledWith('archive');
  });

  it('clears a highlight on the first Escape and cancels on the second', async () => {
    const oncancel = vi.fn();
    render(TagInput, { oncancel });
    const field = screen.getByRole('textbox');
    await fireEvent.keyDown(field, { key: 'ArrowUp' });
    await fireEvent.keyDown(field, { key: 'Escape' });
    expect(oncancel).not.toHaveBeenCalled();
    await fireEvent.keyDown(field, { key: 'Escape' });
    expect(oncancel).toHaveBeenCalledOnce();
  });
});
