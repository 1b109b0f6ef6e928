// Shared set-up of the view tests: the page opened in English with the
// stand-in core's extra records, the tab bar, and the stream list's rows and
// selection; the file's Chromium comes from the harness (useBrowser).
import { browser, openPage } from './harness.mjs';

const EN = { language: 'en' };

/** Opens the page; `options.settings` are laid over English. */
export const open = (options = {}, extra = {}) =>
  openPage(browser, { options: { extras: true, ...options, settings: { ...EN, ...(options.settings ?? {}) } }, ...extra });
export const tab = (page, name) => page.locator('.tabbar .tab', { hasText: name }).click();
export const rows = (page) => page.locator('.view .stream-list .stream-row');
export const rowIds = (page) => rows(page).evaluateAll((els) => els.map((e) => e.dataset.id));
export const selectedId = (page) => page.locator('.stream-list .stream-row.selected').getAttribute('data-id');
/** Waits until the page has called `cmd` at least `n` times. */
export const waitCall = (page, cmd, n = 1) =>
  page.waitForFunction(([c, k]) => window.__standin.calls.filter((x) => x.cmd === c).length >= k, [cmd, n]);
