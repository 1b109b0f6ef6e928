// Which menu drawer is open over the content area (none, one of the six of
// the menu, or one of the pages that open from About and return to it).
import { Store } from '../store';

export type MenuDrawerId = 'about' | 'news' | 'manual' | 'faq' | 'feedback' | 'configuration';
/** Credits, EULA and the version history open from About. */
export type AboutPageId = 'credits' | 'eula' | 'history';
export type DrawerId = MenuDrawerId | AboutPageId;

export const ABOUT_PAGES: readonly AboutPageId[] = ['credits', 'eula', 'history'];

export const openDrawerId = new Store<DrawerId | null>(null);

export function openDrawer(id: DrawerId): void {
  openDrawerId.set(id);
}

/** Closes the drawer; a page opened from About returns to About. */
export function closeDrawer(): void {
  const id = openDrawerId.get();
  openDrawerId.set(id && (ABOUT_PAGES as readonly string[]).includes(id) ? 'about' : null);
}
