// The maker's release announcements. The feed is JSON of our own format:
//   {"items": [{"date": "2026-10-27", "title": "…", "text": "…", "url": "https://…"}]}
// Its texts are shown as text, never as markup: the page holds the command
// bridge, so nothing fetched from outside may run or inject elements in it.

/** Fixed at build time, like the maker's other addresses. */
export const NEWS_URL = 'https://www.tarvik.com/news/survane.json';
export const NEWS_TIMEOUT_MS = 8000;
/** At most this many announcements are shown. */
export const NEWS_MAX_ITEMS = 20;

export interface NewsItem {
  date: string;
  title: string;
  text: string;
  /** An http(s) address, or empty. */
  url: string;
}

export type NewsResult = { kind: 'ok'; items: NewsItem[] } | { kind: 'offline' } | { kind: 'invalid' };

const text = (v: unknown, max: number) => (typeof v === 'string' ? v.slice(0, max) : '');

/** The feed's items; null when the document is not a feed. Items without a title are left out. */
export function parseFeed(doc: unknown): NewsItem[] | null {
  if (!doc || typeof doc !== 'object' || !Array.isArray((doc as { items?: unknown }).items)) return null;
  const items: NewsItem[] = [];
  for (const raw of (doc as { items: unknown[] }).items) {
    if (!raw || typeof raw !== 'object') continue;
    const r = raw as Record<string, unknown>;
    const title = text(r.title, 300).trim();
    if (!title) continue;
    const url = text(r.url, 2000).trim();
    items.push({
      date: text(r.date, 40).trim(),
      title,
      text: text(r.text, 4000).trim(),
      url: /^https?:\/\/[^\s]+$/.test(url) ? url : '',
    });
    if (items.length >= NEWS_MAX_ITEMS) break;
  }
  return items;
}

/** Fetches the feed; a failed request or an HTTP error is "offline", a malformed answer "invalid". */
export async function fetchNews(fetchFn: typeof fetch = fetch, url = NEWS_URL): Promise<NewsResult> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), NEWS_TIMEOUT_MS);
  try {
    const res = await fetchFn(url, { signal: abort.signal, cache: 'no-store', credentials: 'omit' });
    if (!res.ok) return { kind: 'offline' };
    let doc: unknown;
    try {
      doc = JSON.parse(await res.text());
    } catch {
      return { kind: 'invalid' };
    }
    const items = parseFeed(doc);
    return items ? { kind: 'ok', items } : { kind: 'invalid' };
  } catch {
    return { kind: 'offline' };
  } finally {
    clearTimeout(timer);
  }
}
