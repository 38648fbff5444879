import { afterEach, describe, expect, test } from 'vitest';
import { render, screen } from '@testing-library/svelte';
import { createRawSnippet, tick } from 'svelte';
import McpWindowCover from './McpWindowCover.svelte';
import { mcpBusy } from './mcpReadiness';

const page = createRawSnippet(() => ({ render: () => '<button>Save</button>' }));

describe('McpWindowCover', () => {
  afterEach(() => mcpBusy.set(false));

  test('makes the page inert and says why while an agent edit holds the window', async () => {
    render(McpWindowCover, { children: page });
    const shell = screen.getByRole('button', { name: 'Save' }).parentElement as HTMLElement;
    expect(shell.inert).toBe(false);
    expect(shell.hasAttribute('aria-busy')).toBe(false);
    expect(screen.queryByRole('status')).toBeNull();

    mcpBusy.set(true);
    await tick();
    expect(shell.inert).toBe(true);
    expect(shell.getAttribute('aria-busy')).toBe('true');
    expect(screen.getByRole('status').textContent).toBe('Applying an MCP edit…');
    // The banner is outside the inert page, so assistive technology still reads it.
    expect(shell.contains(screen.getByRole('status'))).toBe(false);

    mcpBusy.set(false);
    await tick();
    expect(shell.inert).toBe(false);
    expect(screen.queryByRole('status')).toBeNull();
  });
});
