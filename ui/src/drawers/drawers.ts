// Which menu drawer is open over the content area (none, or one of six).
import { Store } from '../store';

export type DrawerId = 'about' | 'news' | 'manual' | 'faq' | 'feedback' | 'configuration';

export const openDrawerId = new Store<DrawerId | null>(null);

export function openDrawer(id: DrawerId): void {
  openDrawerId.set(id);
}

export function closeDrawer(): void {
  openDrawerId.set(null);
}
