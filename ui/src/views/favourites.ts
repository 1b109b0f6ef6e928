// The starred transmitters and receivers: read once per page, saved whole.
import { errorText, invoke } from '../bridge';
import { notify } from '../notices';
import type { FavouriteSets } from '../records';
import { Store } from '../store';

export const favourites = new Store<FavouriteSets>({ transmitters: [], receivers: [] });
let favouritesLoaded: Promise<void> | null = null;

/** Reads the favourites once per page. */
export function loadFavourites(): Promise<void> {
  favouritesLoaded ??= invoke('load_favourites').then(
    (f) => {
      if (f && typeof f === 'object') {
        const tx = Array.isArray(f.transmitters) ? f.transmitters.filter((k) => typeof k === 'string') : [];
        const rx = Array.isArray(f.receivers) ? f.receivers.filter((k) => typeof k === 'string') : [];
        favourites.set({ transmitters: tx, receivers: rx });
      }
    },
    (e) => {
      notify('error', 'notice.favourites', errorText(e));
    },
  );
  return favouritesLoaded!;
}

/** Forgets the loaded favourites (tests). */
export function resetFavourites(): void {
  favouritesLoaded = null;
  favourites.set({ transmitters: [], receivers: [] });
}

/** Stars or unstars a key and saves both sets whole. */
export function toggleFavourite(set: keyof FavouriteSets, key: string): Promise<void> {
  const current = favourites.get();
  const list = current[set].includes(key) ? current[set].filter((k) => k !== key) : [...current[set], key];
  const next = { ...current, [set]: list };
  favourites.set(next);
  return invoke('save_favourites', { favourites: next }).then(
    () => undefined,
    (e) => {
      notify('error', 'notice.favouritesSave', errorText(e));
    },
  );
}
