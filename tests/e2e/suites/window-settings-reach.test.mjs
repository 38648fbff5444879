// Every switch of the General and Editor tabs shows its effect on the open window at once,
// with the dialog still open and again after it closed, and turning it back undoes it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { freshHome, waitFor } from '../lib/app.mjs';
import { makeVault, noteText, readSettings, screenshot, startOnVault } from '../lib/ui.mjs';

// What each switch changes on screen, read from the page. `key` is the settings key it saves.
const SWITCHES = [
  { tab: 'General', label: 'Compact notes', key: 'compact_notes', probe: () => !!document.querySelector('.note-row.compact') },
  { tab: 'General', label: 'Show note dates', key: 'show_note_dates', probe: () => !!document.querySelector('.note-row .note-date') },
  { tab: 'General', label: 'Show All Notes', key: 'show_all_notes', probe: () => !!document.querySelector('.sidebar .nav-item[data-view="all"]') },
  { tab: 'General', label: 'Show Quick Access', key: 'show_quick_access', probe: () => !!document.querySelector('.sidebar .nav-item[data-view="quickaccess"]') },
  { tab: 'General', label: 'Show Tasks', key: 'show_tasks', probe: () => !!document.querySelector('.sidebar .nav-item[data-view="tasks"]') },
  { tab: 'General', label: 'Show Daily Notes', key: 'show_daily_notes', probe: () => !!document.querySelector('.sidebar .nav-item[data-view="daily"]') },
  { tab: 'General', label: 'Show Trash', key: 'show_trash', probe: () => !!document.querySelector('.sidebar .nav-item[data-view="trash"]') },
  { tab: 'General', label: 'Show note switcher in title bar', key: 'show_note_switcher', probe: () => !!document.querySelector('.titlebar-note-switcher') },
  { tab: 'Editor', label: 'Show link arrows', key: 'show_link_arrows', probe: () => !document.documentElement.classList.contains('no-link-arrows') },
  { tab: 'Editor', label: 'Enable wiki links', key: 'enable_wiki_links', probe: () => !!document.querySelector('.graph-button') },
  {
    tab: 'Editor',
    label: 'Show line numbers',
    key: 'show_line_numbers',
    // Line numbers belong to the Markdown source editor: the row switches the open note to it.
    source: true,
    probe: () => !!document.querySelector('.source-editor .cm-lineNumbers'),
  },
  {
    tab: 'Editor',
    label: 'Hide title in note body',
    key: 'hide_title_in_body',
    // The open note starts with the heading "Alpha"; hidden, the editor's first block is the text.
    probe: () => document.querySelector('.rich-editor .ProseMirror')?.firstElementChild?.textContent?.trim() !== 'Alpha',
  },
];

async function openTab(browser, tab) {
  const dialog = await browser.$('[role="dialog"]');
  if (!(await dialog.isDisplayed().catch(() => false))) {
    await (await browser.$('button[aria-label="Settings"]')).click();
    await dialog.waitForDisplayed({ timeout: 5_000 });
  }
  await (await browser.$(`button.settings-tab=${tab}`)).click();
}

test('each General and Editor switch shows at once on the open window', async () => {
  const home = freshHome();
  const vault = makeVault(path.join(home, 'Notes'), {
    'Alpha.md': noteText('Alpha', 'First paragraph of Alpha.'),
    'Beta.md': noteText('Beta', 'Links to [[Alpha]].'),
  });
  const app = await startOnVault(home, vault);
  try {
    const { browser } = app;
    const alpha = await browser.$('//div[contains(@class,"note-row")][.//span[contains(@class,"note-title") and normalize-space(.)="Alpha"]]');
    await alpha.waitForDisplayed({ timeout: 10_000 });
    await alpha.click();
    await waitFor(() => browser.execute(() => !!document.querySelector('.rich-editor .ProseMirror')?.textContent?.includes('First paragraph')));

    const failures = [];
    const sourceShown = () => browser.execute(() => !!document.querySelector('.source-editor .cm-content'));
    const toggleSource = async (wanted) => {
      await browser.keys(['Control', 'Shift', 'm']);
      await browser.keys(['Control', 'Shift']);
      await waitFor(async () => (await sourceShown()) === wanted);
    };
    for (const row of SWITCHES) {
      if (row.source) await toggleSource(true);
      await openTab(browser, row.tab);
      const toggle = await browser.$(`[role="dialog"] button[role="switch"][aria-label="${row.label}"]`);
      await toggle.scrollIntoView();
      const before = (await toggle.getAttribute('aria-checked')) === 'true';
      const shownBefore = await browser.execute(row.probe);
      if (shownBefore !== before) failures.push(`${row.label}: shown ${shownBefore} while the switch is ${before}`);

      await toggle.click();
      await waitFor(() => readSettings(home)[row.key] === !before);
      const reached = await waitFor(async () => (await browser.execute(row.probe)) === !before, { timeout: 2_000 }).catch(() => false);
      if (!reached) failures.push(`${row.label}: the window did not follow the switch to ${!before}`);

      await browser.keys('Escape');
      await (await browser.$('[role="dialog"]')).waitForDisplayed({ reverse: true, timeout: 5_000 });
      if ((await browser.execute(row.probe)) !== !before) failures.push(`${row.label}: lost after the dialog closed`);
      if (row.label === 'Show Tasks') await screenshot(browser, 'settings-reach-tasks-hidden');

      await openTab(browser, row.tab);
      const again = await browser.$(`[role="dialog"] button[role="switch"][aria-label="${row.label}"]`);
      await again.scrollIntoView();
      await again.click();
      await waitFor(() => readSettings(home)[row.key] === before);
      const back = await waitFor(async () => (await browser.execute(row.probe)) === before, { timeout: 2_000 }).catch(() => false);
      if (!back) failures.push(`${row.label}: the window did not follow the switch back to ${before}`);
      await browser.keys('Escape');
      await (await browser.$('[role="dialog"]')).waitForDisplayed({ reverse: true, timeout: 5_000 });
      if (row.source) await toggleSource(false);
    }
    assert.deepEqual(failures, []);
  } finally {
    await app.stop();
  }
});
