// Shared set-up of the page tests: one Chromium per test file, a fresh
// browser context (fresh storage) per page, the built page served from disk
// by request interception, the stand-in core injected before the page loads.
// The page benchmark launches and serves through it too.
import { readFileSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const ORIGIN = 'http://survane.test';
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run the page tests through e2e/run.mjs`);
  return v;
};

/** Starts Chromium once; Playwright gives it a fresh, temporary user-data folder. */
export async function launch(executablePath = env('SURVANE_CHROMIUM')) {
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    args: [
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic',
      '--no-sandbox',
      '--disable-dev-shm-usage',
    ],
  });
  return browser;
}

/** The test file's Chromium, set by useBrowser's first hook. */
export let browser;

/** Starts one Chromium before the file's first test and closes it after its last. */
export function useBrowser() {
  before(async () => {
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
  });
}

/** Serves the built page in `root` to the context at ORIGIN and blocks every other address. */
export async function serve(context, root = env('SURVANE_PAGE_DIR')) {
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort('blockedbyclient');
    const path = normalize(decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname));
    try {
      const body = readFileSync(join(root, path));
      return route.fulfill({ status: 200, body, contentType: TYPES[extname(path)] ?? 'application/octet-stream' });
    } catch {
      return route.fulfill({ status: 404, body: 'not found' });
    }
  });
}

/**
 * Opens the page in a fresh context (empty storage). `storage` pre-fills
 * browser storage before the first load; `options` go to the stand-in core.
 */
export async function openPage(browser, { options = {}, storage = {}, wait = true } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await serve(context);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.addInitScript(
    ({ options, storage }) => {
      if (!sessionStorage.getItem('__seeded')) {
        for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
        sessionStorage.setItem('__seeded', '1');
      }
      window.__standinOptions = options;
    },
    { options, storage },
  );
  await page.addInitScript({ path: env('SURVANE_STANDIN_JS') });
  await page.goto(`${ORIGIN}/index.html`);
  if (wait) await waitShown(page);
  return { page, context, errors };
}

export const waitShown = (page) => page.waitForFunction(() => (window.__standin?.state.shown ?? 0) > 0);
export const calls = (page) => page.evaluate(() => window.__standin.calls.map((c) => c.cmd));
export const callArgs = (page, cmd) =>
  page.evaluate((cmd) => window.__standin.calls.filter((c) => c.cmd === cmd).map((c) => c.args), cmd);

export async function screenshot(page, name) {
  const dir = env('SURVANE_ARTEFACTS');
  // The splash has left and finished fading.
  await page.locator('.splash.gone').waitFor({ state: 'attached' });
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(dir, `${name}.png`) });
}

/**
 * Runs `check` (which asserts) until it passes, for at most `ms`: a state
 * that the page reaches a turn or an event later (a drawer closing, a view
 * drawn again) is awaited with a bound, as Playwright's own waits do; the
 * last failure is thrown when the time is up.
 */
export async function eventually(check, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > end) throw e;
      await new Promise((r) => setTimeout(r, 25));
    }
  }
}
