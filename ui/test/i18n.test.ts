import { describe, expect, it } from 'vitest';
import { LANGUAGES, LOCALES, systemLang, translate, type Lang, type TextKey } from '../src/i18n';
import en from '../src/i18n/locales/en.json';

const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('translations', () => {
  it('offers the seven languages', () => {
    expect(LANGUAGES.map((l) => l.code)).toEqual(['en', 'de', 'es', 'fr', 'it', 'nl', 'pt']);
  });

  for (const { code } of LANGUAGES) {
    it(`${code} translates every key with the same placeholders`, () => {
      const texts = LOCALES[code];
      expect(Object.keys(texts).sort()).toEqual(Object.keys(en).sort());
      for (const [key, text] of Object.entries(texts)) {
        expect(text.trim(), key).not.toBe('');
        expect(placeholders(text), key).toEqual(placeholders(en[key as TextKey]));
      }
    });
  }

  it('keeps the English texts of the update button as the core names them', () => {
    expect([en['update.check'], en['update.available'], en['update.checking'], en['update.downloading'], en['update.failed']])
      .toEqual(['Check for Update', 'Update available', 'Checking …', 'Downloading …', 'Update failed']);
  });

  it('falls back to English for a missing key and fills placeholders', () => {
    const de = LOCALES.de as Record<string, string>;
    const saved = de['update.available'];
    delete de['update.available'];
    try {
      expect(translate('de', 'update.available')).toBe('Update available');
    } finally {
      de['update.available'] = saved;
    }
    expect(translate('en', 'update.upToDate', { current: '35.1027' })).toBe('You are running the latest version (35.1027).');
    expect(translate('en', 'update.upToDate')).toContain('{current}');
  });
});

describe('system language', () => {
  it.each<[string[], Lang]>([
    [['de-AT', 'en-US'], 'de'],
    [['pt_BR'], 'pt'],
    [['ja-JP', 'nl-BE'], 'nl'],
    [['ja-JP'], 'en'],
    [[], 'en'],
  ])('%j gives %s', (langs, want) => {
    expect(systemLang(langs)).toBe(want);
  });
});
