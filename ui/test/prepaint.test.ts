import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

// The inline script of index.html, run as the browser runs it before the
// style sheet and the bundle.
const html = readFileSync(join(__dirname, '..', 'index.html'), 'utf8');
const script = /<script>([\s\S]*?)<\/script>/.exec(html)![1];

function run(storage: Record<string, string> | 'throws') {
  const root = document.documentElement;
  root.setAttribute('data-theme', 'illetes');
  root.setAttribute('data-mode', 'dark');
  const fake =
    storage === 'throws'
      ? { getItem: () => { throw new Error('SecurityError'); } }
      : { getItem: (k: string) => (k in storage ? storage[k] : null) };
  new Function('localStorage', 'document', script)(fake, document);
  return [root.getAttribute('data-theme'), root.getAttribute('data-mode')];
}

describe('pre-paint script', () => {
  it('starts the page with the attributes of an untouched document', () => {
    expect(html).toMatch(/<html lang="de" data-theme="illetes" data-mode="dark">/);
    expect(html).toContain('<link rel="icon" type="image/svg+xml" href="./favicon.svg" />');
    expect(html).toContain('<title>Sonavel Survane</title>');
    expect(html).toMatch(/<body>\s*<div id="app"><\/div>/);
    // It must come before the style sheet and the bundle.
    expect(html.indexOf('<script>')).toBeLessThan(html.indexOf('type="module"'));
  });

  it.each<[string, Record<string, string> | 'throws', string, string]>([
    ['nothing stored', {}, 'illetes', 'dark'],
    ['light', { 'avb.mode': 'light' }, 'illetes', 'light'],
    ['LIGHT in capitals', { 'avb.mode': 'LIGHT' }, 'illetes', 'dark'],
    ['dark', { 'avb.mode': 'dark', 'avb.theme': 'deia' }, 'deia', 'dark'],
    ['some other mode', { 'avb.mode': 'sepia' }, 'illetes', 'dark'],
    ['a theme', { 'avb.theme': 'soller', 'avb.mode': 'light' }, 'soller', 'light'],
    ['an empty theme', { 'avb.theme': '' }, 'illetes', 'dark'],
    ['storage that throws', 'throws', 'illetes', 'dark'],
  ])('%s', (_, storage, theme, mode) => {
    expect(run(storage)).toEqual([theme, mode]);
  });
});
