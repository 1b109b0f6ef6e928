// The views' remembered choices, read from and saved to the settings
// document. The player reads the path position, the meter rail and the
// Configuration drawer the bar style, the lists their order and favourites
// switch: the keys stay together in one place instead of in any one of them.
import { updateSettings, type SettingsDoc } from '../settings';
import { isBarStyle, type BarStyle } from './meter';
import { SORT_MODES, type SortMode } from './streamlist';

/** Keys of the views' remembered choices in the settings document. */
export const CHOICE_KEYS = {
  txSort: 'transmittersSort',
  rxSort: 'receiversSort',
  txFavouritesOnly: 'transmittersFavouritesOnly',
  rxFavouritesOnly: 'receiversFavouritesOnly',
  pathPosition: 'redundancyPath',
  barStyle: 'meterBarStyle',
} as const;

export function sortChoice(doc: SettingsDoc, key: string): SortMode {
  const v = doc[key];
  return (SORT_MODES as readonly unknown[]).includes(v) ? (v as SortMode) : 'name';
}
export const flagChoice = (doc: SettingsDoc, key: string) => doc[key] === true;
/** The ST 2022-7 path position: 0 (first leg) or 1 (second). */
export const pathChoice = (doc: SettingsDoc) => (doc[CHOICE_KEYS.pathPosition] === 1 ? 1 : 0);
export function barStyleChoice(doc: SettingsDoc): BarStyle {
  const v = doc[CHOICE_KEYS.barStyle];
  return isBarStyle(v) ? v : 'continuous';
}
export const saveChoice = (key: string, value: unknown) => void updateSettings({ [key]: value });
