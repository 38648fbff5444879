// Keeps the document in step with the stores for the whole life of a window: the theme,
// the interface language and its `lang` attribute, and the language-changed event.
import { get } from 'svelte/store';
import { lifetimeListener } from '$lib/events';
import { locale, setInterfaceLanguage } from '$lib/i18n';
import { errorText } from '$lib/shell';
import { appConfig, customThemes, resolvedTheme } from '$lib/stores';
import { applyTheme } from '$lib/theme/appearance';

/** Starts following the stores; the returned function stops it. */
export function startInterfaceSync(root: HTMLElement = document.documentElement): () => void {
  let eventLanguage: string | null = null;
  const stops: Array<() => void> = [];

  const reapplyTheme = () => applyTheme(get(resolvedTheme), get(customThemes), root);
  stops.push(resolvedTheme.subscribe(reapplyTheme));
  stops.push(customThemes.subscribe(reapplyTheme));

  // Once the core announced a language, it wins over later settings records.
  stops.push(
    appConfig.subscribe((config) => {
      if (config === null) return;
      setInterfaceLanguage(eventLanguage ?? config.language);
    }),
  );
  stops.push(
    locale.subscribe((code) => {
      root.lang = code;
    }),
  );

  const languageListener = lifetimeListener(
    'language-changed',
    (event) => {
      const value = typeof event.payload === 'string' ? event.payload : 'system';
      eventLanguage = value;
      setInterfaceLanguage(value);
      appConfig.update((config) => {
        if (config) config.language = value;
        return config;
      });
    },
    (error) => console.error('Failed to listen for language changes:', errorText(error)),
  );
  stops.push(() => languageListener.dispose());

  return () => {
    for (const stop of stops.splice(0)) stop();
  };
}
