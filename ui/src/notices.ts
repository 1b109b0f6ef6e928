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
const timers = new Map<number, ReturnType<typeof setTimeout>>();
/** How long a notice stays, in milliseconds. Errors stay longer to be read. */
export const NOTICE_MS: Record<NoticeKind, number> = { success: 4000, error: 10000 };
const MAX_NOTICES = 5;
let nextId = 1;

export function dismiss(id: number): void {
  clearTimeout(timers.get(id));
  timers.delete(id);
  notices.update((list) => list.filter((n) => n.id !== id));
}

function arm(id: number, kind: NoticeKind): void {
  clearTimeout(timers.get(id));
  timers.set(id, setTimeout(() => dismiss(id), NOTICE_MS[kind]));
}

const sameParams = (a?: Record<string, string | number>, b?: Record<string, string | number>) =>
  JSON.stringify(a ?? {}) === JSON.stringify(b ?? {});

export function notify(
  kind: NoticeKind,
  title: TextKey,
  text = '',
  params?: Record<string, string | number>,
): number {
  // The same message again (one failure hit by several calls) stays one notice.
  const same = notices
    .get()
    .find((n) => n.kind === kind && n.title === title && n.text === text && sameParams(n.params, params));
  if (same) {
    arm(same.id, kind);
    return same.id;
  }
  const id = nextId++;
  const list = [...notices.get(), { id, kind, title, params, text }];
  for (const old of list.slice(0, Math.max(0, list.length - MAX_NOTICES))) dismiss(old.id);
  notices.set(list.slice(-MAX_NOTICES));
  arm(id, kind);
  return id;
}
