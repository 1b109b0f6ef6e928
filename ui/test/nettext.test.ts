import { describe, expect, it } from 'vitest';
import { translate } from '../src/i18n';
import { detailRows, fullTitle, SHOWN_MAX, shownText } from '../src/views/nettext';

describe('network texts as shown', () => {
  it.each<[string, string, string, string | undefined]>([
    ['a plain name stays', 'Studio A Main', 'Studio A Main', undefined],
    ['a right-to-left override is removed, so the name reads as sent', '\u202Eexe.txt', 'exe.txt', 'exe.txt'],
    ['embeddings, isolates and marks go too', '\u202Aa\u202Bb\u2066c\u2069\u200Ed\u200F\u061C', 'abcd', 'abcd'],
    ['a right-to-left name without controls stays', 'שלום', 'שלום', undefined],
    ['a name of the longest length shown whole stays', 'x'.repeat(SHOWN_MAX), 'x'.repeat(SHOWN_MAX), undefined],
    ['a longer one is cut with "…", the whole in the title', 'y'.repeat(64000), `${'y'.repeat(SHOWN_MAX - 1)}…`, 'y'.repeat(64000)],
    // Cut by code points: an astral character is never split into a lone surrogate.
    ['astral characters count once', '🎙'.repeat(SHOWN_MAX + 1), `${'🎙'.repeat(SHOWN_MAX - 1)}…`, '🎙'.repeat(SHOWN_MAX + 1)],
  ])('%s', (_, text, shown, title) => {
    expect(shownText(text)).toBe(shown);
    expect(fullTitle(text)).toBe(title);
  });
});

describe("the core's detail rows in the page's language", () => {
  const de = (k: Parameters<typeof translate>[1]) => translate('de', k);
  it.each<[string, unknown[], [string, string][]]>([
    ['SAP rows: labels translated, the source row left to the panel', [
      ['Session', 'Studio A'], ['Multicast', '239.69.1.21'], ['Source', '10.77.5.2'], ['Discovery', 'SAP / SDP'],
    ], [['Sitzung', 'Studio A'], ['Multicast', '239.69.1.21'], ['Erkennung', 'SAP / SDP']]],
    ['PTP rows: the named values after " · " too, numbers kept', [
      ['Grandmaster', '00:1d:c1:ff:fe:0a:0b:0c'], ['Priority1', '100'], ['Clock Class', '6 · GM, primary ref (locked)'],
      ['Clock Accuracy', '0xFE · unknown'], ['Time Source', '0x20 · GPS'], ['Time Source', '0xA0 · Internal oscillator'],
    ], [['Grandmaster', '00:1d:c1:ff:fe:0a:0b:0c'], ['Priorität 1', '100'],
      ['Taktklasse', '6 · GM, primäre Referenz (eingerastet)'], ['Taktgenauigkeit', '0xFE · unbekannt'],
      ['Zeitquelle', '0x20 · GPS'], ['Zeitquelle', '0xA0 · Interner Oszillator']]],
    // A session named like a clock class is a name from the network, not a term of ours.
    ['names that happen to match a term stay as sent; unknown labels too', [
      ['Session', 'default'], ['Service', 'Other'], ['Vendor Row', 'x · degraded'],
    ], [['Sitzung', 'default'], ['Dienst', 'Other'], ['Vendor Row', 'x · degraded']]],
    ['entries that are no pair are left out', [['Session'], 'Session', null, ['Domain', 3]], [['Domäne', '3']]],
  ])('%s', (_, rows, want) => {
    expect(detailRows(rows, de)).toEqual(want);
  });
});
