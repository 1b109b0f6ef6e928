// Every web address opens in the operator's browser through the core; the
// view itself never navigates away from the page.
import { errorText, invoke } from './bridge';
import { notify } from './notices';

export const MAKER_URL = 'https://www.tarvik.com/';

export async function openUrl(url: string): Promise<void> {
  try {
    await invoke('open_url', { url });
  } catch (e) {
    notify('error', 'notice.openUrl', errorText(e));
  }
}

/** Sends clicks on http(s) links to the browser and swallows all other link navigation. */
export function interceptLinks(doc: Document = document): void {
  doc.addEventListener('click', (ev) => {
    const target = ev.target as Element | null;
    const a = target?.closest?.('a[href]') as HTMLAnchorElement | null;
    if (!a) return;
    const href = a.getAttribute('href') ?? '';
    if (href.startsWith('#')) return;
    ev.preventDefault();
    if (/^https?:\/\//.test(href)) void openUrl(href);
  });
}

/** Dropped files and links never replace the page; views that take drops handle them first. */
export function blockDropNavigation(doc: Document = document): void {
  doc.addEventListener('dragover', (ev) => ev.preventDefault());
  doc.addEventListener('drop', (ev) => ev.preventDefault());
}

/** No context menu anywhere on the page. */
export function suppressContextMenu(doc: Document = document): void {
  doc.addEventListener('contextmenu', (ev) => ev.preventDefault());
}
