// Texts that come from the network (stream, device and channel names, the
// core's detail rows) as the page shows them: bidirectional controls
// removed, long ones cut, and the core's English labels in the page's
// language. No DOM here, so it runs in Vitest.
import type { TextKey } from '../i18n';

/**
 * The explicit bidirectional controls of Unicode (UAX #9): embeddings and
 * overrides U+202A–U+202E, isolates U+2066–U+2069, and the marks U+200E,
 * U+200F, U+061C. A name "\u202Eexe.txt" would read "txt.exe" with them.
 */
const BIDI_CONTROLS = /[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]/g;

/** The longest network text shown whole; longer ones are cut and carry their full text as a title. */
export const SHOWN_MAX = 200;

/**
 * A network text as shown: without bidirectional controls (the element that
 * shows it isolates it, so a right-to-left name still reads right to left
 * but can no longer reorder what it is drawn beside), cut to `max` code
 * points with "…".
 */
export function shownText(text: string, max = SHOWN_MAX): string {
  const plain = text.replace(BIDI_CONTROLS, '');
  if (plain.length <= max) return plain;
  const points = Array.from(plain);
  return points.length <= max ? plain : `${points.slice(0, max - 1).join('')}…`;
}

/** The title that a shown text carries: the whole text when the shown one is cut or differs, else none. */
export function fullTitle(text: string, max = SHOWN_MAX): string | undefined {
  return shownText(text, max) === text ? undefined : text.replace(BIDI_CONTROLS, '');
}

/** The labels of the core's detail rows (the core keeps them in English) and their keys. */
const LABELS: Record<string, TextKey> = {
  Session: 'core.session', Multicast: 'core.multicast', Discovery: 'core.discovery', Service: 'core.service',
  Destination: 'core.destination', Grandmaster: 'core.grandmaster', Domain: 'core.domain',
  Priority1: 'core.priority1', Priority2: 'core.priority2', 'Clock Class': 'core.clockClass',
  'Clock Accuracy': 'core.clockAccuracy', 'Log Variance': 'core.logVariance', 'Steps Removed': 'core.stepsRemoved',
  'Time Source': 'core.timeSource', 'Clock UUID': 'core.clockUuid', Subdomain: 'core.subdomain', Version: 'core.version',
  Priority: 'core.priority', 'Clock group': 'core.clockGroup', Terminal: 'core.terminal',
  'Terminal HWID': 'core.terminalHwid', 'Announced sources': 'core.announcedSources', Channel: 'core.channel',
  Port: 'core.port', 'Routed source': 'core.routedSource',
};

/** The named values of IEEE 1588 clock classes, accuracies and time sources that the core writes after " · ". */
const VALUES: Record<string, TextKey> = {
  'GM, primary ref (locked)': 'coreValue.gmLocked', 'GM, holdover': 'coreValue.gmHoldover',
  'GM (app-specific)': 'coreValue.gmApp', 'GM (app holdover)': 'coreValue.gmAppHoldover',
  degraded: 'coreValue.degraded', 'degraded B': 'coreValue.degradedB', default: 'coreValue.default',
  'slave-only': 'coreValue.slaveOnly', unknown: 'coreValue.unknown', 'Atomic clock': 'coreValue.atomic',
  'Terrestrial radio': 'coreValue.terrestrial', 'Hand-set': 'coreValue.handSet', Other: 'coreValue.other',
  'Internal oscillator': 'coreValue.internalOscillator',
};
/** The rows whose value ends in such a name; other rows' values are names given on the network. */
const NAMED_VALUE_ROWS = new Set(['Clock Class', 'Clock Accuracy', 'Time Source']);
const SEP = ' · ';
const has = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);

/**
 * The core's detail rows as a panel shows them: labels and named values the
 * page knows in the page's language, the rest as sent; without the core's
 * "Source" row, which the panel shows itself. Entries that are no pair of
 * texts are left out.
 */
export function detailRows(rows: readonly unknown[], t: (key: TextKey) => string): [string, string][] {
  const out: [string, string][] = [];
  for (const row of rows) {
    if (!Array.isArray(row) || row.length < 2) continue;
    const label = String(row[0]);
    const value = String(row[1]);
    if (label === 'Source') continue;
    const at = value.lastIndexOf(SEP);
    const named = at >= 0 ? value.slice(at + SEP.length) : value;
    const shown = NAMED_VALUE_ROWS.has(label) && has(VALUES, named) ? `${value.slice(0, at >= 0 ? at + SEP.length : 0)}${t(VALUES[named])}` : value;
    out.push([has(LABELS, label) ? t(LABELS[label]) : label, shown]);
  }
  return out;
}
