// The settings document: opaque to the core, owned by the page. It is read
// once at start and written back whole whenever a remembered choice changes.
import { invoke, errorText } from './bridge';
import { notify } from './notices';
import { Store } from './store';

export type SettingsDoc = Record<string, unknown>;

/** Keys of the frame's own choices; the views add theirs beside them. */
export const LANGUAGE_KEY = 'language';
export const REANNOUNCE_KEY = 'reannounceMinutes';

/** Re-announce timeout in minutes: 2 to 10, 5 when none is saved. */
export const REANNOUNCE_DEFAULT_MIN = 5;
export const REANNOUNCE_MIN = 2;
export const REANNOUNCE_MAX = 10;

export const settings = new Store<SettingsDoc>({});

/** Anything but a JSON object reads as an empty document. */
export function asDoc(value: unknown): SettingsDoc {
  return value && typeof value === 'object' && !Array.isArray(value) ? { ...(value as SettingsDoc) } : {};
}

/** Minutes from the document, clamped to 2..10; the default when absent or not a number. */
export function reannounceMinutes(doc: SettingsDoc): number {
  const v = doc[REANNOUNCE_KEY];
  if (typeof v !== 'number' || !Number.isFinite(v)) return REANNOUNCE_DEFAULT_MIN;
  return Math.min(REANNOUNCE_MAX, Math.max(REANNOUNCE_MIN, Math.round(v)));
}

let saving: Promise<void> = Promise.resolve();

/** Merges the changes and saves the whole document; saves run one after another. */
export function updateSettings(changes: SettingsDoc): Promise<void> {
  settings.set({ ...settings.get(), ...changes });
  const doc = settings.get();
  saving = saving.then(() =>
    invoke('save_settings', { settings: doc }).then(
      () => undefined,
      (e) => {
        notify('error', 'notice.settingsSave', errorText(e));
      },
    ),
  );
  return saving;
}
