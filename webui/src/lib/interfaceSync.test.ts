import { get } from 'svelte/store';
import { afterEach, describe, expect, it } from 'vitest';
import { language } from '$lib/i18n';
import type { AppConfig } from '$lib/records';
import { appConfig, theme } from '$lib/stores';
import { startInterfaceSync } from './interfaceSync';
import { installFakeHost } from './testing/fakeHost';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
let host: ReturnType<typeof installFakeHost> | null = null;

afterEach(() => {
  host?.uninstall();
  host = null;
  appConfig.set(null);
  theme.set('system');
});

describe('startInterfaceSync', () => {
  it('applies the theme and language of the stores and follows language-changed', async () => {
    host = installFakeHost();
    const root = document.createElement('html');
    const stop = startInterfaceSync(root);
    appConfig.set({ language: 'fr', custom_themes: [] } as unknown as AppConfig);
    theme.set('nord');
    expect(root.getAttribute('data-theme')).toBe('nord');
    expect(root.classList.contains('dark')).toBe(true);
    expect(root.lang).toBe('fr');

    await flush();
    host.emit('language-changed', 'de');
    expect(root.lang).toBe('de');
    expect(get(appConfig)?.language).toBe('de');

    // A later settings record does not undo the announced language.
    appConfig.set({ language: 'fr', custom_themes: [] } as unknown as AppConfig);
    expect(get(language)).toBe('de');

    stop();
    theme.set('sepia');
    expect(root.getAttribute('data-theme')).toBe('nord');
  });
});
