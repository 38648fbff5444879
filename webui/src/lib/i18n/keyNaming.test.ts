import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { followsNamingRule, handNamedKeys, slugOf, uiKeyFor } from './keyNaming';
import { sha1Hex } from './sha1';

const english = import.meta.glob<Record<string, string>>('./locales/en.json', {
  eager: true,
  import: 'default',
});
const shipped = Object.values(english)[0];

describe('sha1Hex', () => {
  it.each(['', 'abc', 'Replace ({value0})', 'Größe – ✓', 'x'.repeat(1000)])('%s', (text) => {
    expect(sha1Hex(text)).toBe(createHash('sha1').update(text, 'utf8').digest('hex'));
  });
});

describe('ui key names', () => {
  it.each([
    ['Save', new Set<string>(), 'ui.save'],
    ['+ Tags', new Set<string>(), 'ui.tags'],
    ['Tags', new Set(['ui.tags']), 'ui.tags_848eed'],
    ['Replace ({value0})', new Set(['ui.replace']), 'ui.replace_438751'],
    ['Sync error: {value0}', new Set<string>(), 'ui.sync_error'],
    ["Don''t save", new Set<string>(), 'ui.don_t_save'],
    [
      'Storage permission is required. Enable file access for Orvelle in your system settings, then try again.',
      new Set<string>(),
      'ui.storage_permission_is_required_enable_file_access_for_orvelle__c2f181',
    ],
  ])('%s with %o taken -> %s', (text, taken, expected) => {
    expect(uiKeyFor(text, taken)).toBe(expected);
  });

  it('strips plural placeholders from the slug', () => {
    expect(slugOf('{value0, plural, one {# note} other {# notes}} selected')).toBe('selected');
  });

  it('accepts both rule forms and refuses others', () => {
    expect(followsNamingRule('ui.tags', 'Tags')).toBe(true);
    expect(followsNamingRule('ui.tags_848eed', 'Tags')).toBe(true);
    expect(followsNamingRule('ui.tag_list', 'Tags')).toBe(false);
  });

  it.runIf(shipped !== undefined)(
    'the English catalogue names all but the hand-named keys by the rule',
    () => {
      const manual = handNamedKeys(shipped!);
      console.info(`ui keys named by hand: ${manual.join(', ')}`);
      expect(manual.length).toBeLessThanOrEqual(10);
      expect(manual).toEqual(expect.arrayContaining(['ui.delete_action', 'ui.copiedSVG']));
    },
  );
});
