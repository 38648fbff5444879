import { fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { createRawSnippet, tick } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { language } from '$lib/i18n';
import type { AppConfig } from '$lib/records';
import { appConfig, settingsTab, showSettings, theme, vaultReady } from '$lib/stores';
import { installFakeHost, type PostedMessage } from '$lib/testing/fakeHost';
import SettingsDialog from './SettingsDialog.svelte';

const DESKTOP = { mobile: false, android: false };
const IOS = { mobile: true, android: false };
const ANDROID = { mobile: true, android: true };

const config = (overrides: Partial<AppConfig> = {}) =>
  ({
    active_vault: '/home/me/Notes',
    active_bookmark_id: null,
    vaults: [],
    language: 'system',
    ...overrides,
  }) as AppConfig;

// Replies to `cmd` wait until released; every message is still recorded at once.
function holdReplies(cmd: string) {
  const held: (() => void)[] = [];
  const target = window.__ORVELLE_IPC__!;
  const inner = (text: string) => target.postMessage(text);
  window.__ORVELLE_IPC__ = {
    postMessage(text: string) {
      const reply = inner(text);
      if ((JSON.parse(text) as PostedMessage).cmd !== cmd) return reply;
      return new Promise((resolve) => held.push(() => resolve(reply)));
    },
  };
  return {
    releaseAll() {
      for (const release of held.splice(0)) release();
    },
  };
}

describe('SettingsDialog', () => {
  let host: ReturnType<typeof installFakeHost>;
  let reply: (m: PostedMessage) => unknown;
  const sent = (cmd: string) => host.posted.filter((m) => m.cmd === cmd);

  beforeEach(() => {
    reply = () => null;
    // The General tab's daily-note template section loads its record whenever it is shown.
    host = installFakeHost((m) =>
      m.cmd === 'get_daily_note_template' ? { raw: null, content: '', enabled: false } : reply(m),
    );
    appConfig.set(config());
    showSettings.set(false);
    settingsTab.set(null);
    language.set('system');
    vaultReady.set(true);
    document.documentElement.classList.remove('no-link-arrows');
  });
  afterEach(() => host.uninstall());

  function open(
    platform = DESKTOP,
    onBeforeVaultSwitch: () => Promise<boolean> = () => Promise.resolve(true),
  ) {
    const result = render(SettingsDialog, { onBeforeVaultSwitch, platform });
    showSettings.set(true);
    return result;
  }

  const tabNames = () =>
    within(screen.getByRole('navigation'))
      .getAllByRole('button')
      .map((button) => button.textContent?.trim());
  const currentTab = () =>
    within(screen.getByRole('navigation'))
      .getAllByRole('button')
      .find((button) => button.classList.contains('active'))
      ?.textContent?.trim();

  describe('frame', () => {
    it.each([
      [
        'desktop',
        DESKTOP,
        [
          'General',
          'Editor',
          'Styling',
          'Import',
          'Backup',
          'Maintenance',
          'Integrations',
          'AI',
          'Sync',
          'Updates',
        ],
      ],
      ['iOS', IOS, ['General', 'Editor', 'Styling', 'Maintenance', 'AI', 'Sync', 'Updates']],
      ['Android', ANDROID, ['General', 'Editor', 'Styling', 'Maintenance', 'AI', 'Sync']],
    ])('shows the tabs of %s', async (_name, platform, expected) => {
      open(platform);
      await tick();
      expect(tabNames()).toEqual(expected);
    });

    it('opens on Styling first and reopens on the tab last shown', async () => {
      open();
      await tick();
      expect(currentTab()).toBe('Styling');
      expect(screen.getByRole('heading', { name: 'Theme', level: 3 })).toBeInTheDocument();
      await fireEvent.click(screen.getByRole('button', { name: 'Editor' }));
      expect(currentTab()).toBe('Editor');
      await fireEvent.click(screen.getByRole('button', { name: 'Close settings' }));
      expect(get(showSettings)).toBe(false);
      expect(screen.queryByRole('dialog')).toBeNull();
      showSettings.set(true);
      await tick();
      expect(currentTab()).toBe('Editor');
    });

    it.each([
      ['updates', DESKTOP, 'Updates'],
      ['integrations', DESKTOP, 'Integrations'],
      ['integrations', IOS, 'General'],
      ['no-such-tab', DESKTOP, 'Styling'],
    ])('answers a request for %s and clears it', async (request, platform, expected) => {
      open(platform);
      settingsTab.set(request);
      await tick();
      expect(currentTab()).toBe(expected);
      expect(get(settingsTab)).toBeNull();
    });

    it('closes on a click on the backdrop only', async () => {
      open();
      await tick();
      const dialog = screen.getByRole('dialog');
      await fireEvent.click(dialog);
      await fireEvent.click(screen.getByRole('heading', { name: 'Settings' }));
      expect(get(showSettings)).toBe(true);
      await fireEvent.click(dialog.parentElement!);
      expect(get(showSettings)).toBe(false);
    });

    it('leaves Escape to an open select, then closes the dialog with the next one', async () => {
      open();
      settingsTab.set('general');
      await tick();
      const select = screen.getByRole('combobox', { name: 'Language' });
      await fireEvent.click(select);
      expect(select).toHaveAttribute('aria-expanded', 'true');
      await fireEvent.keyDown(select, { key: 'Escape' });
      expect(select).toHaveAttribute('aria-expanded', 'false');
      expect(get(showSettings)).toBe(true);
      const pageHandler = vi.fn();
      window.addEventListener('keydown', pageHandler);
      await fireEvent.keyDown(select, { key: 'Escape' });
      window.removeEventListener('keydown', pageHandler);
      expect(get(showSettings)).toBe(false);
      expect(pageHandler).not.toHaveBeenCalled();
    });

    it('ignores Escape while closed', async () => {
      open();
      showSettings.set(false);
      await tick();
      const event = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
      document.body.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(false);
    });
  });

  describe('runs that outlive their tab', () => {
    it('keeps a backup running across a tab switch and shows its result afterwards', async () => {
      reply = (m) => {
        if (m.cmd === 'list_backups') return [];
        if (m.cmd === 'plugin:event|listen') return 1;
        return null;
      };
      open();
      settingsTab.set('backup');
      await tick();
      await fireEvent.click(screen.getByRole('button', { name: 'Backup now' }));
      await waitFor(() => expect(sent('create_backup')).toHaveLength(1));
      await fireEvent.click(screen.getByRole('button', { name: 'General' }));
      await fireEvent.click(screen.getByRole('button', { name: 'Backup' }));
      expect(screen.getByRole('button', { name: /Backing up/ })).toBeDisabled();
      host.emit('backup-done', { vault_path: '/home/me/Notes', success: true, entry: null });
      await waitFor(() =>
        expect(screen.getByText('Backup created successfully')).toBeInTheDocument(),
      );
      await fireEvent.click(screen.getByRole('button', { name: 'General' }));
      await fireEvent.click(screen.getByRole('button', { name: 'Backup' }));
      expect(screen.getByText('Backup created successfully')).toBeInTheDocument();
      expect(screen.getByRole('button', { name: 'Backup now' })).toBeEnabled();
    });

    it('keeps an import result across a tab switch', async () => {
      reply = (m) => (m.cmd === 'plugin:event|listen' ? 1 : null);
      open();
      settingsTab.set('import');
      await tick();
      await fireEvent.click(screen.getByRole('button', { name: /Import Obsidian Vault/ }));
      await waitFor(() => expect(sent('import_obsidian')).toHaveLength(1));
      await fireEvent.click(screen.getByRole('button', { name: 'General' }));
      host.emit('import-done', {
        success: false,
        error: 'rollback incomplete: originals kept in /tmp/keep',
      });
      await fireEvent.click(screen.getByRole('button', { name: 'Import' }));
      expect(
        await screen.findByText(/rollback incomplete: originals kept in \/tmp\/keep/),
      ).toBeInTheDocument();
      expect(screen.getByRole('button', { name: /Import Obsidian Vault/ })).toBeEnabled();
    });

    it('abandons a running backup when the dialog closes', async () => {
      reply = (m) => {
        if (m.cmd === 'list_backups') return [];
        if (m.cmd === 'plugin:event|listen') return 1;
        return null;
      };
      open();
      settingsTab.set('backup');
      await tick();
      await fireEvent.click(screen.getByRole('button', { name: 'Backup now' }));
      await waitFor(() => expect(sent('create_backup')).toHaveLength(1));
      showSettings.set(false);
      await tick();
      showSettings.set(true);
      await tick();
      expect(screen.getByRole('button', { name: 'Backup now' })).toBeEnabled();
    });
  });

  it('a General switch reaches a reader that derives from the settings record', async () => {
    const { derived } = await import('svelte/store');
    const tasksShown = derived(appConfig, (c) => c?.show_tasks !== false);
    // A component reading `$derived($appConfig)` compares the record by identity.
    const records: unknown[] = [];
    const stop = appConfig.subscribe((c) => records.push(c));
    open();
    settingsTab.set('general');
    await tick();
    await fireEvent.click(screen.getByRole('switch', { name: 'Show Tasks' }));
    expect(get(tasksShown)).toBe(false);
    expect(records.at(-1)).not.toBe(records.at(-2));
    stop();
  });

  describe('General tab', () => {
    async function openGeneral(overrides: Partial<AppConfig> = {}, platform = DESKTOP) {
      appConfig.set(config(overrides));
      const result = open(platform);
      settingsTab.set('general');
      await tick();
      return result;
    }

    it('turns close-to-tray off with the tray icon, in one call with every value', async () => {
      await openGeneral({ show_tray_icon: true, close_to_tray: true, time_format: '24h' });
      expect(screen.getByRole('switch', { name: 'Close to tray' })).toHaveAttribute(
        'aria-checked',
        'true',
      );
      await fireEvent.click(screen.getByRole('switch', { name: 'Show in system tray' }));
      expect(sent('set_general_settings')).toHaveLength(1);
      const args = sent('set_general_settings')[0]!.args;
      expect(Object.keys(args)).toHaveLength(26);
      expect(args).toMatchObject({ showTrayIcon: false, closeToTray: false, timeFormat: '24h' });
      expect(screen.queryByRole('switch', { name: 'Close to tray' })).toBeNull();
      expect(get(appConfig)).toMatchObject({ show_tray_icon: false, close_to_tray: false });
    });

    it('sends the defaults of absent keys and the derived source-mode flag', async () => {
      await openGeneral({ new_note_editor_mode: 'live' });
      await fireEvent.click(screen.getByRole('switch', { name: 'Compact notes' }));
      expect(sent('set_general_settings')[0]!.args).toEqual({
        compactNotes: true,
        timeFormat: 'relative',
        weekStart: 'monday',
        dailyTitleFormat: 'localized',
        gpuAcceleration: true,
        autostart: false,
        pdfPreview: false,
        pdfHeight: 600,
        titleMode: 'input',
        hideTitleInBody: false,
        showLineNumbers: false,
        showLinkArrows: true,
        defaultViewMode: false,
        newNotesInSourceMode: true,
        showTrayIcon: false,
        closeToTray: false,
        enableWikiLinks: true,
        showNoteDates: true,
        showNoteSwitcher: false,
        startupView: 'all',
        restoreLastSession: false,
        showAllNotes: true,
        showQuickAccess: true,
        showTasks: true,
        showDailyNotes: true,
        showTrash: true,
      });
    });

    it('keeps a change that failed to save, and logs it', async () => {
      const log = vi.spyOn(console, 'error').mockImplementation(() => {});
      reply = (m) => {
        if (m.cmd === 'set_general_settings') throw 'disk full';
      };
      await openGeneral();
      const toggle = screen.getByRole('switch', { name: 'Show Trash' });
      await fireEvent.click(toggle);
      await waitFor(() =>
        expect(log).toHaveBeenCalledWith('Failed to save general settings:', 'disk full'),
      );
      expect(toggle).toHaveAttribute('aria-checked', 'false');
      expect(get(appConfig)?.show_trash).toBe(false);
    });

    it('shows and sends a stored start-up view of "trash" as All Notes', async () => {
      await openGeneral({ startup_view: 'trash' as AppConfig['startup_view'] });
      const views = screen.getByRole('group', { name: 'Default view' });
      expect(within(views).getByRole('button', { name: 'All Notes' })).toHaveClass('active');
      await fireEvent.click(screen.getByRole('switch', { name: 'Restore last session on launch' }));
      expect(sent('set_general_settings')[0]!.args).toMatchObject({
        startupView: 'all',
        restoreLastSession: true,
      });
      await fireEvent.click(within(views).getByRole('button', { name: 'Tasks' }));
      expect(sent('set_general_settings')[1]!.args).toMatchObject({ startupView: 'tasks' });
      expect(within(views).getByRole('button', { name: 'Tasks' })).toHaveClass('active');
    });

    it('changes the language only once the core accepted it', async () => {
      const gate = holdReplies('set_language');
      await openGeneral();
      const select = screen.getByRole('combobox', { name: 'Language' });
      await fireEvent.click(select);
      await fireEvent.click(screen.getByRole('option', { name: 'Deutsch' }));
      expect(sent('set_language').map((m) => m.args)).toEqual([{ language: 'de' }]);
      expect(get(language)).toBe('system');
      expect(select).toHaveAttribute('aria-disabled', 'true');
      gate.releaseAll();
      await waitFor(() => expect(get(language)).toBe('de'));
      expect(get(appConfig)?.language).toBe('de');
      await waitFor(() => expect(select).toHaveAttribute('aria-disabled', 'false'));
    });

    it('shows a refused language and keeps the old one', async () => {
      reply = (m) => {
        if (m.cmd === 'set_language') throw 'Unsupported interface language';
      };
      await openGeneral();
      await fireEvent.click(screen.getByRole('combobox', { name: 'Language' }));
      await fireEvent.click(screen.getByRole('option', { name: 'Italiano' }));
      expect(await screen.findByRole('alert')).toHaveTextContent(
        'Could not save the language setting: Unsupported interface language',
      );
      expect(get(language)).toBe('system');
      expect(get(appConfig)?.language).toBe('system');
    });

    it.each([
      ['/home/me/Notes', true],
      [null, false],
    ])('hands the template editor the active vault %s', async (vault, shown) => {
      appConfig.set(config({ active_vault: vault }));
      const dailyTemplate = createRawSnippet((path: () => string) => ({
        render: () => `<p data-testid="template">${path()}</p>`,
      }));
      render(SettingsDialog, {
        onBeforeVaultSwitch: () => Promise.resolve(true),
        platform: DESKTOP,
        dailyTemplate,
      });
      showSettings.set(true);
      settingsTab.set('general');
      await tick();
      if (shown) expect(screen.getByTestId('template')).toHaveTextContent('/home/me/Notes');
      else expect(screen.queryByTestId('template')).toBeNull();
    });

    it('hides the desktop sections on a phone and offers the vault switch', async () => {
      let allow = false;
      const guard = vi.fn(() => Promise.resolve(allow));
      appConfig.set(config());
      render(SettingsDialog, { onBeforeVaultSwitch: guard, platform: IOS });
      showSettings.set(true);
      settingsTab.set('general');
      await tick();
      expect(screen.queryByRole('switch', { name: 'Show Trash' })).toBeNull();
      expect(screen.queryByRole('switch', { name: 'GPU acceleration' })).toBeNull();
      expect(screen.getByText('Notes', { selector: 'strong' })).toBeInTheDocument();
      const manage = screen.getByRole('button', { name: 'Manage Vaults' });
      await fireEvent.click(manage);
      await waitFor(() => expect(guard).toHaveBeenCalledTimes(1));
      expect(get(showSettings)).toBe(true);
      expect(get(vaultReady)).toBe(true);
      allow = true;
      await fireEvent.click(manage);
      await waitFor(() => expect(get(vaultReady)).toBe(false));
      expect(get(showSettings)).toBe(false);
    });
  });

  describe('Editor tab', () => {
    async function openEditor(overrides: Partial<AppConfig> = {}) {
      appConfig.set(config(overrides));
      const result = open();
      settingsTab.set('editor');
      await tick();
      return result;
    }
    const radio = (name: string) => screen.getByRole<HTMLInputElement>('radio', { name });
    const checkedMode = () =>
      screen.getAllByRole<HTMLInputElement>('radio').find((r) => r.checked)?.value;

    it.each([
      [{ new_note_editor_mode: 'live' as const, new_notes_in_source_mode: false }, 'live'],
      [{ new_note_editor_mode: null, new_notes_in_source_mode: true }, 'source'],
      [{ new_note_editor_mode: null, new_notes_in_source_mode: false }, 'rich'],
    ])('shows the resolved new-note mode of %o', async (overrides, expected) => {
      await openEditor(overrides);
      expect(screen.getByRole('radiogroup', { name: 'New note editor' })).toBeInTheDocument();
      expect(checkedMode()).toBe(expected);
    });

    it('ignores the shown choice and any choice while a save runs', async () => {
      const gate = holdReplies('set_new_note_editor_mode');
      await openEditor({ new_note_editor_mode: 'rich' });
      await fireEvent.click(radio('Rich text'));
      expect(sent('set_new_note_editor_mode')).toHaveLength(0);

      await fireEvent.click(radio('Live preview'));
      expect(sent('set_new_note_editor_mode').map((m) => m.args)).toEqual([{ mode: 'live' }]);
      expect(checkedMode()).toBe('rich');
      const group = screen.getByRole('radiogroup');
      expect(group).toHaveAttribute('aria-busy', 'true');
      expect(screen.getByRole('status')).toHaveTextContent('Saving…');

      await fireEvent.click(radio('Markdown source'));
      expect(sent('set_new_note_editor_mode')).toHaveLength(1);
      expect(checkedMode()).toBe('rich');

      gate.releaseAll();
      await waitFor(() => expect(checkedMode()).toBe('live'));
      expect(group).toHaveAttribute('aria-busy', 'false');
      expect(get(appConfig)).toMatchObject({
        new_note_editor_mode: 'live',
        new_notes_in_source_mode: true,
      });
    });

    it('keeps the shown mode when the save fails and says why', async () => {
      reply = (m) => {
        if (m.cmd === 'set_new_note_editor_mode') throw 'disk full';
      };
      await openEditor({ new_note_editor_mode: 'source' });
      await fireEvent.click(radio('Rich text'));
      expect(await screen.findByRole('alert')).toHaveTextContent(
        'Could not save the editor preference: disk full',
      );
      expect(checkedMode()).toBe('source');
      expect(get(appConfig)?.new_note_editor_mode).toBe('source');
    });

    it('gives the focus back to the checked option after a save', async () => {
      const gate = holdReplies('set_new_note_editor_mode');
      await openEditor({ new_note_editor_mode: 'rich' });
      radio('Rich text').focus();
      await fireEvent.click(radio('Markdown source'));
      // The disabled group drops the focus to the body.
      (document.activeElement as HTMLElement).blur();
      gate.releaseAll();
      await waitFor(() => expect(document.activeElement).toBe(radio('Markdown source')));
    });

    it('marks the page while link arrows are off and sends the read-once flags', async () => {
      await openEditor({ show_link_arrows: true });
      await fireEvent.click(screen.getByRole('switch', { name: 'Show link arrows' }));
      expect(document.documentElement).toHaveClass('no-link-arrows');
      expect(sent('set_general_settings')[0]!.args).toMatchObject({ showLinkArrows: false });
      await fireEvent.click(screen.getByRole('switch', { name: 'Show link arrows' }));
      expect(document.documentElement).not.toHaveClass('no-link-arrows');
    });

    it('offers the PDF heights only while previews are on', async () => {
      await openEditor({ pdf_preview: false });
      expect(screen.queryByRole('group', { name: 'PDF Height' })).toBeNull();
      await fireEvent.click(screen.getByRole('switch', { name: 'Inline PDF preview' }));
      const heights = screen.getByRole('group', { name: 'PDF Height' });
      await fireEvent.click(within(heights).getByRole('button', { name: /Large/ }));
      expect(sent('set_general_settings')[1]!.args).toMatchObject({
        pdfPreview: true,
        pdfHeight: 800,
      });
      expect(within(heights).getByRole('button', { name: /Large/ })).toHaveClass('active');
    });
  });

  describe('Styling tab', () => {
    const root = document.documentElement;
    const night = {
      id: 'custom-1',
      name: 'Night',
      is_dark: true,
      colors: {
        bg_primary: '#101010',
        bg_secondary: '#121212',
        bg_tertiary: '#141414',
        bg_hover: '#161616',
        bg_active: '#181818',
        bg_editor: '#0f0f0f',
        text_primary: '#eeeeee',
        text_secondary: '#aaaaaa',
        border_color: '#333333',
      },
    };

    async function openStyling(overrides: Partial<AppConfig> = {}) {
      appConfig.set(config({ custom_themes: [], ...overrides }));
      const result = open();
      settingsTab.set('styling');
      await tick();
      return result;
    }
    const accentButton = () => screen.getByRole('button', { name: 'Accent Color' });

    beforeEach(() => {
      theme.set('system');
      root.removeAttribute('style');
      root.removeAttribute('data-theme');
      root.classList.remove('dark');
    });

    it('stores the accent of a chosen built-in theme and shows it as Custom', async () => {
      await openStyling({ accent_color: 'Rose' });
      expect(accentButton()).toHaveTextContent('Rose');
      await fireEvent.click(screen.getByRole('button', { name: 'Theme' }));
      await fireEvent.click(screen.getByRole('option', { name: 'Nord' }));
      expect(get(theme)).toBe('nord');
      expect(sent('set_theme').map((m) => m.args)).toEqual([{ theme: 'nord' }]);
      expect(sent('set_accent_color').map((m) => m.args)).toEqual([{ color: '#81a1c1' }]);
      expect(get(appConfig)?.accent_color).toBe('#81a1c1');
      expect(accentButton()).toHaveTextContent('Custom');
      expect(root.style.getPropertyValue('--accent')).toBe('#81a1c1');
      expect(screen.queryByRole('listbox')).toBeNull();
    });

    it('leaves the accent alone when System is chosen', async () => {
      theme.set('nord');
      await openStyling({ accent_color: 'Rose' });
      await fireEvent.click(screen.getByRole('button', { name: 'Theme' }));
      await fireEvent.click(screen.getByRole('option', { name: 'System' }));
      expect(get(theme)).toBe('system');
      expect(sent('set_accent_color')).toHaveLength(0);
      expect(accentButton()).toHaveTextContent('Rose');
    });

    it('lists System, Light and Dark first, then the rest by label', async () => {
      await openStyling();
      await fireEvent.click(screen.getByRole('button', { name: 'Theme' }));
      const labels = screen
        .getAllByRole('option')
        .map((o) => o.textContent?.replace('✓', '').trim());
      expect(labels.slice(0, 4)).toEqual(['System', 'Light', 'Dark', 'Amber CRT']);
      expect(labels).toHaveLength(44);
      const rest = labels.slice(3);
      expect(rest).toEqual([...rest].sort((a, b) => a.localeCompare(b)));
    });

    it('paints a named accent again when the theme turns dark', async () => {
      await openStyling();
      await fireEvent.click(accentButton());
      await fireEvent.click(screen.getByRole('option', { name: 'Sky' }));
      expect(sent('set_accent_color').map((m) => m.args)).toEqual([{ color: 'Sky' }]);
      expect(root.style.getPropertyValue('--accent')).toBe('#0284c7');
      theme.set('dark');
      await tick();
      expect(root.style.getPropertyValue('--accent')).toBe('#38bdf8');
    });

    it('saves the custom colour only when the well reports its final value', async () => {
      await openStyling();
      await fireEvent.click(accentButton());
      const well = screen.getByLabelText<HTMLInputElement>('Custom');
      well.value = '#123456';
      await fireEvent.input(well);
      expect(root.style.getPropertyValue('--accent')).toBe('#123456');
      expect(sent('set_accent_color')).toHaveLength(0);
      await fireEvent.change(well);
      expect(sent('set_accent_color').map((m) => m.args)).toEqual([{ color: '#123456' }]);
      expect(get(appConfig)?.accent_color).toBe('#123456');
    });

    it('sends the font size as the preferred size', async () => {
      await openStyling();
      const sizes = screen.getByRole('group', { name: 'Font Size' });
      await fireEvent.click(within(sizes).getByRole('button', { name: /^Large/ }));
      expect(sent('set_font_size').map((m) => m.args)).toEqual([{ size: 16, preferred: true }]);
      expect(root.style.getPropertyValue('--editor-font-size')).toBe('16px');
      expect(get(appConfig)).toMatchObject({ font_size: 16, preferred_font_size: 16 });
    });

    it('restores every property when the theme editor is cancelled', async () => {
      theme.set('nord');
      await openStyling({ custom_themes: [night] });
      root.setAttribute('data-theme', 'nord');
      root.classList.add('dark');
      await fireEvent.click(screen.getByRole('button', { name: 'New Theme' }));
      const editor = screen.getByRole('dialog', { name: 'New Custom Theme' });
      await fireEvent.click(within(editor).getByRole('button', { name: 'Light' }));
      expect(root).not.toHaveClass('dark');
      for (const [index, well] of within(editor)
        .getAllByLabelText(/./, { selector: 'input[type="color"]' })
        .entries()) {
        (well as HTMLInputElement).value = `#0000${String(index).padStart(2, '0')}`;
        await fireEvent.input(well);
      }
      expect(root.style.getPropertyValue('--bg-primary')).toBe('#000000');
      expect(root.style.getPropertyValue('--border-light')).not.toBe('');
      await fireEvent.keyDown(editor, { key: 'Escape' });
      expect(screen.queryByRole('dialog', { name: 'New Custom Theme' })).toBeNull();
      expect(get(showSettings)).toBe(true);
      for (const property of [
        '--bg-primary',
        '--bg-secondary',
        '--bg-tertiary',
        '--bg-hover',
        '--bg-active',
        '--bg-editor',
        '--text-primary',
        '--text-secondary',
        '--border-color',
        '--border-light',
        '--text-tertiary',
      ]) {
        expect(root.style.getPropertyValue(property), property).toBe('');
      }
      expect(root.getAttribute('data-theme')).toBe('nord');
      expect(root).toHaveClass('dark');
      expect(sent('save_custom_theme')).toHaveLength(0);
    });

    it('saves a new theme with its trimmed name and closes the editor', async () => {
      await openStyling();
      await fireEvent.click(screen.getByRole('button', { name: 'New Theme' }));
      const editor = screen.getByRole('dialog', { name: 'New Custom Theme' });
      const save = within(editor).getByRole('button', { name: 'Save Theme' });
      expect(save).toBeDisabled();
      await fireEvent.input(within(editor).getByPlaceholderText('My Theme'), {
        target: { value: '  Dusk  ' },
      });
      await fireEvent.click(save);
      await waitFor(() => expect(screen.queryByRole('dialog', { name: /Theme/ })).toBeNull());
      const saved = sent('save_custom_theme')[0]!.args.theme as { id: string; name: string };
      expect(saved.name).toBe('Dusk');
      expect(saved.id).toMatch(/^custom-\d+$/);
      expect(get(appConfig)?.custom_themes.map((c) => c.name)).toEqual(['Dusk']);
    });

    it('resets an appearance choice that named a deleted theme', async () => {
      await openStyling({
        custom_themes: [night],
        system_light_theme: 'custom-1',
        system_dark_theme: 'nord',
      });
      await fireEvent.click(screen.getByRole('button', { name: 'Dark appearance' }));
      await fireEvent.click(screen.getByRole('option', { name: 'Dark' }));
      expect(sent('set_system_themes').map((m) => m.args)).toEqual([
        { light: 'custom-1', dark: 'dark' },
      ]);
      await fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
      await waitFor(() => expect(get(appConfig)?.custom_themes).toEqual([]));
      expect(get(appConfig)).toMatchObject({
        system_light_theme: 'light',
        system_dark_theme: 'dark',
      });
      expect(screen.getByRole('button', { name: 'Light appearance' })).toHaveTextContent('Light');
    });

    it('exports through the save dialog under the proposed name', async () => {
      reply = (m) => (m.cmd === 'plugin:dialog|save' ? '/tmp/out.json' : null);
      await openStyling({ custom_themes: [{ ...night, name: 'My Theme!' }] });
      await fireEvent.click(screen.getByRole('button', { name: 'Export' }));
      expect(await screen.findByRole('status')).toHaveTextContent('"My Theme!" exported.');
      expect(sent('plugin:dialog|save')[0]!.args).toEqual({
        options: {
          filters: [{ name: 'JSON', extensions: ['json'] }],
          defaultPath: 'my-theme-.json',
        },
      });
      expect(sent('export_custom_theme').map((m) => m.args)).toEqual([
        { id: 'custom-1', path: '/tmp/out.json' },
      ]);
    });

    it('imports themes, replacing one with the same id in place', async () => {
      const other = { ...night, id: 'custom-2', name: 'Other' };
      reply = (m) => {
        if (m.cmd === 'plugin:dialog|open') return '/tmp/in.json';
        if (m.cmd === 'import_custom_themes') return [{ ...night, name: 'Night 2' }, other];
        return null;
      };
      await openStyling({ custom_themes: [night] });
      await fireEvent.click(screen.getByRole('button', { name: 'Import theme' }));
      expect(await screen.findByRole('status')).toHaveTextContent('Imported 2 themes.');
      expect(get(appConfig)?.custom_themes.map((c) => c.name)).toEqual(['Night 2', 'Other']);
    });

    it('reports nothing for a cancelled import dialog', async () => {
      reply = () => null;
      await openStyling();
      await fireEvent.click(screen.getByRole('button', { name: 'Import theme' }));
      await waitFor(() =>
        expect(screen.getByRole('button', { name: 'Import theme' })).not.toBeDisabled(),
      );
      expect(sent('import_custom_themes')).toHaveLength(0);
      expect(screen.queryByRole('status')).toBeNull();
    });
  });
});
