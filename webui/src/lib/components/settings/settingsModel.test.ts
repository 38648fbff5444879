import { describe, expect, it } from 'vitest';
import type { AppConfig, VaultState } from '$lib/records';
import { readGeneralValues, startupTarget, type StartupTarget } from './settingsModel';

type LastView = Pick<VaultState, 'last_view_mode' | 'last_notebook' | 'last_tag'>;
const last = (
  mode: string,
  notebook: string | null = null,
  tag: string | null = null,
): LastView => ({
  last_view_mode: mode,
  last_notebook: notebook,
  last_tag: tag,
});

describe('startupTarget', () => {
  it.each<[string, unknown, boolean, LastView | null, StartupTarget]>([
    ['default view without restore', 'tasks', false, last('trash'), { view: 'tasks' }],
    ['unknown default reads as all', 'trash', false, null, { view: 'all' }],
    ['restored trash', 'daily', true, last('trash'), { view: 'trash' }],
    [
      'restored notebook',
      'all',
      true,
      last('notebook', 'Work/Projects'),
      { view: 'notebook', notebook: 'Work/Projects' },
    ],
    ['notebook view without a notebook', 'daily', true, last('notebook'), { view: 'daily' }],
    ['restored tag', 'all', true, last('tag', null, 'ideas'), { view: 'tag', tag: 'ideas' }],
    [
      'tag view with an empty tag',
      'quickaccess',
      true,
      last('tag', null, ''),
      { view: 'quickaccess' },
    ],
    ['unknown last view', 'tasks', true, last('graph'), { view: 'tasks' }],
    ['no saved state', 'daily', true, null, { view: 'daily' }],
  ])('%s', (_name, view, restore, state, expected) => {
    expect(startupTarget(view, restore, state)).toEqual(expected);
  });
});

describe('readGeneralValues', () => {
  it('takes later changes except the keys read once', () => {
    const first = readGeneralValues({ show_tray_icon: false, compact_notes: false } as AppConfig);
    const later = readGeneralValues(
      { show_tray_icon: true, show_link_arrows: false, compact_notes: true } as AppConfig,
      first,
    );
    expect(later).toMatchObject({ showTrayIcon: false, showLinkArrows: true, compactNotes: true });
  });
});
