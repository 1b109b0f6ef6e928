// Small notices of the kind success or error. The title is a text key, so a
// notice on screen follows a language switch; the detail is the core's text.
import { Store } from './store';
import type { TextKey } from './i18n';

export type NoticeKind = 'success' | 'error';

export interface Notice {
  id: number;
  kind: NoticeKind;
  title: TextKey;
  params?: Record<string, string | number>;
  text: string;
}

export const notices = new Store<Notice[]>([]);
/** How long a notice stays, in milliseconds. Errors stay longer to be read. */
export const NOTICE_MS: Record<NoticeKind, number> = { success: 4000, error: 10000 };
const MAX_NOTICES = 5;
let nextId = 1;

export function dismiss(id: number): void {
  notices.update((list) => list.filter((n) => n.id !== id));
}

export function notify(
  kind: NoticeKind,
  title: TextKey,
  text = '',
  params?: Record<string, string | number>,
): number {
  const id = nextId++;
  notices.update((list) => [...list, { id, kind, title, params, text }].slice(-MAX_NOTICES));
  setTimeout(() => dismiss(id), NOTICE_MS[kind]);
  return id;
}
