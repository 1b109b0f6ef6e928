// The static pages as the build emits them: the seven manuals and FAQ pages
// with their titles and sections, and the version history. They must render
// in older system web views and load nothing from outside.
import { describe, expect, test } from 'vitest';
import { join } from 'node:path';
import { buildPages, MANUAL_ANCHORS, parseDoc, renderPage } from '../build/pages';

const pages = new Map(buildPages(join(__dirname, '..', 'content')).map((p) => [p.fileName, p.html]));
const parse = (html: string) => new DOMParser().parseFromString(html, 'text/html');

const MANUAL_TITLES: [string, string][] = [
  ['en', 'Sonavel Survane — User Manual'],
  ['de', 'Sonavel Survane — Benutzerhandbuch'],
  ['es', 'Sonavel Survane — Manual de usuario'],
  ['fr', "Sonavel Survane — Manuel d'utilisation"],
  ['it', 'Sonavel Survane — Manuale utente'],
  ['nl', 'Sonavel Survane — Gebruikershandleiding'],
  ['pt', 'Sonavel Survane — Manual do utilizador'],
];
const LANGS = MANUAL_TITLES.map(([l]) => l);

/** Every colour written in a style sheet or a style attribute. */
function colourProblems(html: string): string[] {
  const styles = [...html.matchAll(/<style>([\s\S]*?)<\/style>/g)].map((m) => m[1]).join('\n') +
    [...html.matchAll(/style="([^"]*)"/g)].map((m) => m[1]).join('\n');
  const problems: string[] = [];
  for (const fn of ['rgb(', 'rgba(', 'hsl(', 'hsla(', 'oklch(', 'oklab(', 'lab(', 'lch(', 'color-mix(', 'color(', 'var(']) {
    if (styles.includes(fn)) problems.push(fn);
  }
  for (const m of styles.matchAll(/#([0-9a-zA-Z]+)/g)) {
    if (!/^([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(m[1])) problems.push(m[0]);
  }
  for (const word of styles.matchAll(/:\s*(red|green|blue|orange|white|black|grey|gray|yellow)\b/g)) problems.push(word[0]);
  return problems;
}

/** References that would leave the page: anything but an in-page anchor. */
function externalRefs(html: string): string[] {
  const out: string[] = [];
  for (const m of html.matchAll(/\b(?:href|src|srcset|action|poster|data)\s*=\s*"([^"]*)"/g)) {
    if (!m[1].startsWith('#')) out.push(m[0]);
  }
  for (const re of [/url\(/g, /@import/g, /<script/g, /<link/g, /<iframe/g, /<img/g, /https?:\/\//g]) {
    for (const m of html.matchAll(re)) out.push(m[0]);
  }
  return out;
}

describe('manual pages', () => {
  test.each(MANUAL_TITLES)('%s: title, the 26 sections in order, navigation', (lang, title) => {
    const html = pages.get(`user_manual_${lang}.html`);
    expect(html, lang).toBeDefined();
    const doc = parse(html!);
    expect(doc.title).toBe(title);
    expect(doc.documentElement.lang).toBe(lang);
    expect([...doc.querySelectorAll('main > section')].map((s) => s.id)).toEqual([...MANUAL_ANCHORS]);
    expect([...doc.querySelectorAll('nav a')].map((a) => a.getAttribute('href'))).toEqual(MANUAL_ANCHORS.map((a) => `#${a}`));
    for (const s of doc.querySelectorAll('main > section')) {
      expect((s.textContent ?? '').trim().split(/\s+/).length, `${lang} #${s.id}`).toBeGreaterThan(15);
    }
    expect(html).toContain('position:sticky');
    expect(html).toMatch(/nav\{[^}]*width:260px/);
    expect(html).toMatch(/main\{[^}]*max-width:900px/);
    expect(html).toContain('#e07800');
  });

  test('the English manual has about 2,000 words and names this platform', () => {
    const text = parse(pages.get('user_manual_en.html')!).querySelector('main')!.textContent!;
    const words = text.trim().split(/\s+/).length;
    expect(words).toBeGreaterThan(1700);
    expect(words).toBeLessThan(2600);
    expect(text).toContain('WebKitGTK');
    expect(text).not.toMatch(/macOS|CoreAudio|Library\/Application Support/);
  });
});

describe('FAQ pages', () => {
  test.each(LANGS)('%s: title and the items with their Q and A tags', (lang) => {
    const html = pages.get(`survane_faq_${lang}.html`)!;
    const doc = parse(html);
    expect(doc.title).toBe('Sonavel Survane — FAQ');
    expect(doc.documentElement.lang).toBe(lang);
    const items = [...doc.querySelectorAll('main > section')];
    expect(items.map((i) => i.id)).toEqual(['monitor', 'mdns-tab', 'config-folder']);
    for (const item of items) {
      expect([...item.querySelectorAll('p .tag')].map((t) => t.textContent)).toEqual(['Q', 'A']);
    }
    expect(items[1].textContent).toContain('5353');
    expect(items[2].textContent).toContain('~/.config/com.tarvik.sonavel.survane');
    expect(items[2].textContent).toContain('$XDG_CONFIG_HOME/com.tarvik.sonavel.survane');
    expect(html).toMatch(/main\{[^}]*max-width:760px/);
    expect(html).toMatch(/\.tag\{[^}]*border-radius:13px/);
  });
});

describe('every page', () => {
  test.each([...pages.keys()])('%s: hexadecimal colours only, nothing loaded from outside', (name) => {
    const html = pages.get(name)!;
    expect(colourProblems(html)).toEqual([]);
    expect(externalRefs(html)).toEqual([]);
  });

  test('the build emits exactly the 15 pages', () => {
    expect([...pages.keys()].sort()).toEqual(
      ['history.html', ...LANGS.map((l) => `survane_faq_${l}.html`), ...LANGS.map((l) => `user_manual_${l}.html`)].sort(),
    );
  });
});

describe('version history', () => {
  const html = pages.get('history.html')!;
  const doc = parse(html);
  test('eight releases, newest first, with their kinds and items', () => {
    const entries = [...doc.querySelectorAll('main > section')].map((s) => ({
      version: s.querySelector('.version')?.textContent,
      kind: s.querySelector('.kind')?.textContent,
      items: [...s.querySelectorAll('li')].map((li) => li.textContent),
    }));
    expect(entries).toEqual([
      { version: '35.1027', kind: 'added', items: ['Favourites'] },
      { version: '35.0819', kind: 'added', items: ['Re-announce timeout slider'] },
      { version: '35.0814', kind: 'added', items: ['Filters for Transmitters & Receivers'] },
      { version: '35.0724', kind: 'added', items: ['Routing'] },
      { version: '35.0618', kind: 'added', items: ['Click on duplicate badge jumps to next duplicate'] },
      { version: '35.0612', kind: 'added', items: ['Multicast stream IP conflict detection'] },
      { version: '35.0610', kind: 'added', items: ['ST 2022-7 seamless redundancy detection'] },
      { version: '35.0608', kind: 'Initial Release', items: [] },
    ]);
  });
  test('dark background, versions monospace in the accent colour, items marked with "+"', () => {
    expect(html).toMatch(/body\{[^}]*background:#131924/);
    expect(html).toMatch(/\.version\{[^}]*monospace[^}]*color:#fc1119/);
    expect(html).toMatch(/li::before\{content:"\+"/);
  });
});

describe('page source', () => {
  test('text is escaped, inline markup kept', () => {
    const doc = parseDoc('# T <x>\n\n## A & B {#a}\nSee **bold** and `<script>`.\n- one\n- two\n', 't');
    const html = renderPage('manual', 'en', doc);
    expect(html).toContain('<title>T &lt;x&gt;</title>');
    expect(html).toContain('<h2>A &amp; B</h2>');
    expect(html).toContain('<strong>bold</strong> and <code>&lt;script&gt;</code>');
    expect(html).toContain('<ul><li>one</li><li>two</li></ul>');
  });
  test.each([
    ['no title', 'text\n## A {#a}\n', 'the first line must be the "# " title'],
    ['anchor twice', '# T\n## A {#a}\nx\n## B {#a}\ny\n', 'anchor "a" appears twice'],
  ])('refuses a page with %s', (_, md, message) => {
    expect(() => parseDoc(md, 'p')).toThrow(message);
  });
});
