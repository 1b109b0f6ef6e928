// The built page has the layout the executable embeds: the page, one
// content-hashed script bundle and style sheet, the two Inter faces, the icon,
// the logos and the partner badge, and nothing of the stand-in core.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.env.SURVANE_PAGE_DIR;

test('the page build holds exactly the embedded assets', () => {
  assert.ok(dir, 'SURVANE_PAGE_DIR is not set: run through e2e/run.mjs');
  const top = readdirSync(dir).sort();
  const LANGS = ['de', 'en', 'es', 'fr', 'it', 'nl', 'pt'];
  assert.deepEqual(top, [
    'assets', 'favicon.svg', 'history.html', 'index.html', 'livewire-partner.png', 'sonavel.svg',
    ...LANGS.map((l) => `survane_faq_${l}.html`), 'tarvik.svg', ...LANGS.map((l) => `user_manual_${l}.html`),
  ]);
  const assets = readdirSync(join(dir, 'assets')).sort();
  const scripts = assets.filter((f) => f.endsWith('.js'));
  const sheets = assets.filter((f) => f.endsWith('.css'));
  assert.equal(scripts.length, 1, assets.join(' '));
  assert.equal(sheets.length, 1, assets.join(' '));
  assert.match(scripts[0], /^index-[\w-]{8}\.js$/);
  assert.match(sheets[0], /^index-[\w-]{8}\.css$/);
  assert.deepEqual(assets.filter((f) => f.endsWith('.woff2')), [
    'inter-latin-wght-italic-DpCbqKDY.woff2',
    'inter-latin-wght-normal-Dx4kXJAl.woff2',
  ]);
  assert.equal(assets.length, 4);

  const html = readFileSync(join(dir, 'index.html'), 'utf8');
  assert.ok(html.includes(`./assets/${scripts[0]}`) && html.includes(`./assets/${sheets[0]}`));
  // The pre-paint script comes before the style sheet and the bundle.
  assert.ok(html.indexOf("localStorage.getItem('avb.theme')") < html.indexOf('rel="stylesheet"'));
  assert.ok(html.indexOf("localStorage.getItem('avb.theme')") < html.indexOf('type="module"'));

  const js = readFileSync(join(dir, 'assets', scripts[0]), 'utf8');
  assert.ok(!js.includes('__standin'), 'the stand-in core is not part of the page');
  const css = readFileSync(join(dir, 'assets', sheets[0]), 'utf8');
  assert.ok(css.includes('-webkit-user-select:none') && css.includes('user-select:none'));
  assert.ok(css.includes('inter-latin-wght-normal-Dx4kXJAl.woff2') && css.includes('inter-latin-wght-italic-DpCbqKDY.woff2'));
  const png = readFileSync(join(dir, 'livewire-partner.png'));
  assert.equal(png.subarray(0, 8).toString('hex'), '89504e470d0a1a0a');
});
