import { render, screen } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import Page from './+page.svelte';

describe('root page', () => {
  it('shows the application name', () => {
    render(Page);
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Orvelle');
  });
});
