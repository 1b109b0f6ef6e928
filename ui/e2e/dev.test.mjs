// The page as `npm run dev` serves it: Vite's dev server with the stand-in
// core injected, on loopback inside this run's private network namespace.
// The page must load, reach the stand-in and show no notice of a missing core.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { browser, useBrowser } from './harness.mjs';

useBrowser();
const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');
let server;

before(async () => {
  // The namespace's loopback starts down; the dev server listens on it.
  spawnSync('ip', ['link', 'set', 'lo', 'up'], { stdio: 'inherit' });
  const { createServer } = await import('vite');
  server = await createServer({ root: ui, configFile: resolve(ui, 'vite.config.ts'), logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false } });
  await server.listen();
});
after(async () => {
  await server?.close();
});

test('npm run dev: the page runs against the stand-in core', async () => {
  const { port } = server.httpServer.address();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // Only the dev server is reached.
  await context.route('**/*', (route) =>
    new URL(route.request().url()).host === `127.0.0.1:${port}` ? route.continue() : route.abort('blockedbyclient'));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => (window.__standin?.state.shown ?? 0) > 0, null, { timeout: 20000 });
  await page.locator('.view-transmitters .stream-row').first().waitFor();
  // A notice appears a turn after a failed call: give the start-up duties their time.
  await page.waitForTimeout(500);
  assert.deepEqual(errors, []);
  assert.equal(await page.locator('.notice').count(), 0, await page.locator('.notices').innerText().catch(() => ''));
  await context.close();
});
