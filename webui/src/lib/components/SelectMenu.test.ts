import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import SelectMenu from './SelectMenu.svelte';

const options = [
  { value: 'system', label: 'System default' },
  { value: 'en', label: 'English', lang: 'en' },
  { value: 'de', label: 'Deutsch', lang: 'de' },
  { value: 'pt-BR', label: 'Português (Brasil)', lang: 'pt-BR' },
];

function setup(props: Record<string, unknown> = {}) {
  const onchange = vi.fn(() => Promise.resolve());
  const result = render(SelectMenu, {
    props: {
      id: 'interface-language',
      label: 'Language',
      options,
      value: 'en',
      onchange,
      ...props,
    },
  });
  const trigger = screen.getByRole('combobox');
  return { ...result, onchange, trigger };
}

const listbox = () => document.getElementById('interface-language-listbox');
const highlighted = () => document.querySelector('.option.highlighted')?.textContent?.trim();

describe('SelectMenu', () => {
  it('shows the chosen label in its language and wires the combobox', async () => {
    const { trigger } = setup();
    expect(trigger).toHaveTextContent('English');
    expect(trigger.querySelector('.value')).toHaveAttribute('lang', 'en');
    await fireEvent.click(trigger);
    expect(trigger).toHaveAttribute('aria-expanded', 'true');
    expect(trigger).toHaveAttribute('aria-controls', 'interface-language-listbox');
    expect(trigger).toHaveAttribute('aria-activedescendant', 'interface-language-option-1');
    expect(listbox()?.parentElement).toBe(document.body);
  });

  it('highlights the first option when the value has none', async () => {
    const { trigger } = setup({ value: 'xx' });
    expect(trigger).toHaveTextContent('xx');
    await fireEvent.keyDown(trigger, { key: 'ArrowDown' });
    expect(highlighted()).toBe('System default');
  });

  it('moves with the arrows and chooses with Enter', async () => {
    const { trigger, onchange } = setup();
    await fireEvent.keyDown(trigger, { key: 'ArrowDown' });
    await fireEvent.keyDown(trigger, { key: 'ArrowDown' });
    expect(highlighted()).toContain('Deutsch');
    await fireEvent.keyDown(trigger, { key: 'End' });
    await fireEvent.keyDown(trigger, { key: 'ArrowDown' });
    expect(highlighted()).toContain('Português');
    await fireEvent.keyDown(trigger, { key: 'Enter' });
    expect(onchange).toHaveBeenCalledWith('pt-BR');
    expect(listbox()).toBeNull();
  });

  it('closes without calling onchange when the current value is chosen again', async () => {
    const { trigger, onchange } = setup();
    await fireEvent.click(trigger);
    await fireEvent.click(screen.getByRole('option', { name: /English/ }));
    expect(onchange).not.toHaveBeenCalled();
    expect(listbox()).toBeNull();
  });

  it('keeps Escape from the page while open and lets it pass while closed', async () => {
    const { trigger } = setup();
    const pageHandler = vi.fn();
    document.addEventListener('keydown', pageHandler);
    await fireEvent.keyDown(trigger, { key: 'Escape' });
    expect(pageHandler).toHaveBeenCalledTimes(1);
    await fireEvent.click(trigger);
    await fireEvent.keyDown(trigger, { key: 'Escape' });
    expect(pageHandler).toHaveBeenCalledTimes(1);
    expect(listbox()).toBeNull();
    document.removeEventListener('keydown', pageHandler);
  });

  it('ignores keys with Ctrl held', async () => {
    const { trigger } = setup();
    await fireEvent.keyDown(trigger, { key: 'ArrowDown', ctrlKey: true });
    expect(listbox()).toBeNull();
  });

  it('does nothing while disabled', async () => {
    const { trigger } = setup({ disabled: true });
    await fireEvent.keyDown(trigger, { key: 'ArrowDown' });
    await fireEvent.click(trigger);
    expect(listbox()).toBeNull();
  });

  it('opens and searches on a typed letter', async () => {
    const { trigger } = setup();
    await fireEvent.keyDown(trigger, { key: 'd' });
    expect(highlighted()).toContain('Deutsch');
  });

  it.each([
    ['a press outside', () => fireEvent.pointerDown(document.body)],
    ['the window losing focus', () => fireEvent.blur(window)],
  ])('closes on %s', async (_name, act) => {
    const { trigger } = setup();
    await fireEvent.click(trigger);
    await tick();
    await act();
    expect(listbox()).toBeNull();
  });

  it('closes when a page area holding it scrolls, not when the menu scrolls', async () => {
    const page = document.createElement('div');
    document.body.append(page);
    render(SelectMenu, {
      target: page,
      props: { id: 'scrolling', label: 'L', options, value: 'en' },
    });
    const trigger = document.getElementById('scrolling')!;
    await fireEvent.click(trigger);
    await tick();
    const list = document.getElementById('scrolling-listbox')!;
    await fireEvent.scroll(list);
    expect(document.getElementById('scrolling-listbox')).not.toBeNull();
    await fireEvent.scroll(page);
    expect(document.getElementById('scrolling-listbox')).toBeNull();
    page.remove();
  });

  it('compact form names the choice and marks modes other than rich', () => {
    const { trigger } = setup({
      compact: true,
      label: 'Editor mode',
      value: 'live',
      options: [
        { value: 'rich', label: 'Rich text' },
        { value: 'live', label: 'Live preview' },
      ],
    });
    expect(trigger).toHaveAttribute('aria-label', 'Editor mode: Live preview');
    expect(trigger).toHaveClass('accented');
  });
});
